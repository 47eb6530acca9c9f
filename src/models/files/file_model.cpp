#include "models/files/file_model.h"

#include "models/files/file_json.h"

#include "common.h"
#include "common/utils_text.h"
#include "common/ui_text.h"
#include "models/person_prompts.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "platform/local_paths.h"
#include "utils/fast_json.h"
#include "utils/json_parse.h"

#include <utility>

#include <QDateTime>
#include <QLoggingCategory>
#include <QSet>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

Q_LOGGING_CATEGORY(lcFileModel, "velmoran.file_model")

namespace vm {

using namespace file_json;

// ---------------------------------------------------------------------------------------------
// SelectedItems

void SelectedItems::add(const Entry &e)
{
    if (e.isDrive() || contains(e))
        return;
    items.update([&](QList<Entry> &l) { l.append(e); });
}

void SelectedItems::remove(const Entry &e)
{
    if (!contains(e))
        return;
    items.update([&](QList<Entry> &l) { l.removeAll(e); });
}

void SelectedItems::clear()
{
    if (items.value().isEmpty())
        return;
    items.update([](QList<Entry> &l) { l.clear(); });
}

void SelectedItems::selectAll(const QList<Entry> &entries)
{
    items.update([&](QList<Entry> &l) { l = entries; });
}

bool SelectedItems::valid() const
{
    const auto &l = items.value();
    return std::any_of(l.begin(), l.end(), [](const Entry &e) { return !e.isDrive(); });
}

// ---------------------------------------------------------------------------------------------
// FileDialogEventLoop and the event

std::optional<_FileDialogEvent::Callback> _FileDialogEvent::findCallback(const FileDialogType &type)
{
    if (type != FileDialogType::overwrite)
        return std::nullopt;
    return Callback([this](Json data) -> QCoro::Task<void> {
        if (FileModel *m = fileModel.data())
            co_await m->overrideFileConfirm(std::move(data), overrideConfirm, skip);
    });
}

QCoro::Task<void> FileDialogEventLoop::onPreConsume(std::shared_ptr<Event> event)
{
    auto *e = dynamic_cast<_FileDialogEvent *>(event.get());
    if (!e)
        co_return;
    FileModel *model = e->fileModel.data();
    const auto id = intText(fileEventText(e->data, "id"));
    const std::optional<int> batch = model && id ? model->jobController.transferConflictBatchId(*id) : std::nullopt;
    const bool remembered = model && batch && batch == model->jobController.rememberedBatchId();
    if (batch == currentBatchId || remembered) {
        currentBatchId = batch;
    } else {
        currentBatchId = batch;
        overrideConfirm.reset();
        skip = false;
    }
    if (remembered) {
        overrideConfirm = model->jobController.transferConflictRememberOverrideConfirm(batch);
        skip = !overrideConfirm.has_value();
    }
    e->overrideConfirm = overrideConfirm;
    e->skip = skip;
    auto opt = [](const auto &o) { return o ? QString::number(int(*o)) : QStringLiteral("null"); };
    qCDebug(lcFileModel).noquote() << "FileDialogEventLoop: consuming<jobId: " + fileEventText(e->data, "id").value_or(QString()) +
                                          " batchId: " + opt(batch) + " overrideConfirm: " +
                                          (overrideConfirm ? (*overrideConfirm ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null")) +
                                          ", skip: " + (skip ? QStringLiteral("true") : QStringLiteral("false")) + ">";
}

QCoro::Task<void> FileDialogEventLoop::onEventsClear()
{
    currentBatchId.reset();
    overrideConfirm.reset();
    skip = false;
    co_return;
}

// ---------------------------------------------------------------------------------------------
// FileModel

std::optional<QString> fileEventText(const Json &evt, const char *key)
{
    if (!evt.is_object() || !evt.contains(key))
        return std::nullopt;
    const Json &v = evt[key];
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_number() || v.is_boolean())
        return QString::fromStdString(v.dump());
    return std::nullopt;
}

FileModel::FileModel(FFI *bundle)
    : QObject(nullptr), parent(bundle),
      getSessionID([this]() -> QUuid {
          if (!parent)
              throw FileError(QStringLiteral("the connection is gone"));
          return QUuid(parent->sessionId);
      }),
      getDialogManager([this]() -> DialogHost * { return parent ? parent->dialogHost() : nullptr; }),
      fileFetcher(getSessionID), jobController(getSessionID, getDialogManager),
      localController(true, &fileFetcher, [this] { return remoteController.directoryData(); }, getSessionID,
                      &jobController, bundle),
      remoteController(false, &fileFetcher, [this] { return localController.directoryData(); }, getSessionID,
                       &jobController, bundle)
{
}

FileModel::~FileModel() = default;

QCoro::Task<void> FileModel::onReady()
{
    co_await evtLoop.onReady();
    QPointer<FileModel> self(this);
    co_await localController.onReady();
    if (!self || closing)
        co_return;
    co_await remoteController.onReady();
}

QCoro::Task<void> FileModel::close()
{
    co_await evtLoop.close();
    closing = true;
    if (parent)
        parent->dialogHost()->dismissAll();
    QPointer<FileModel> self(this);
    co_await localController.close();
    if (!self)
        co_return;
    co_await remoteController.close();
}

QCoro::Task<void> FileModel::refreshAll()
{
    // Jobs that end while the panes reload are followed by one more reload, not one each: ten
    // thousand small files would otherwise read both folders ten thousand times.
    static const char *const kRefreshing = "vmRefreshing", *const kRefreshAgain = "vmRefreshAgain";
    if (property(kRefreshing).toBool()) {
        setProperty(kRefreshAgain, true);
        co_return;
    }
    QPointer<FileModel> self(this);
    setProperty(kRefreshing, true);
    do {
        setProperty(kRefreshAgain, false);
        try {
            co_await localController.refresh();
            if (self)
                co_await remoteController.refresh();
        } catch (...) {
            if (self)
                setProperty(kRefreshing, false);
            throw;
        }
        // Jobs ending one after another: the panes follow once a second, not back to back (a
        // reload of two large folders costs the window more than the jobs themselves).
        if (self && property(kRefreshAgain).toBool())
            co_await QCoro::sleepFor(std::chrono::milliseconds(1000));
    } while (self && property(kRefreshAgain).toBool());
    if (self)
        setProperty(kRefreshing, false);
}

void FileModel::receiveFileDir(const Json &evt)
{
    const auto isLocal = fileEventText(evt, "is_local");
    // A large listing is parsed once for both steps, straight from the event's own text.
    const Json *raw = evt.is_object() && evt.contains("value") ? &evt["value"] : nullptr;
    const bool value = raw && (raw->is_string() || raw->is_number() || raw->is_boolean());
    std::optional<FileDirectory> listing;
    QString error;
    if (value) {
        try {
            listing = raw->is_string() ? parseListingUtf8(raw->get_ref<const std::string &>())
                                       : FileDirectory::parse(*fileEventText(evt, "value"));
        } catch (const std::exception &e) {
            error = errText(e);
        }
    }
    if (isLocal == QStringLiteral("false")) {
        if (listing)
            remoteController.initDirAndHome(*listing);
        else
            qCDebug(lcFileModel).noquote() << "initDirAndHome err=" + (value ? error : QStringLiteral("no value"));
    }
    if (!value || !isLocal)
        return;
    if (!listing) {
        qCDebug(lcFileModel).noquote() << "tryCompleteJob err: " + error;
        return;
    }
    fileFetcher.completeWith(std::move(*listing));
}

void FileModel::receiveEmptyDirs(const Json &evt)
{
    fileFetcher.tryCompleteEmptyDirsTask(fileEventText(evt, "value"), fileEventText(evt, "is_local"));
}

void FileModel::handleJobError(const Json &evt)
{
    if (const auto id = intText(fileEventText(evt, "id")))
        fileFetcher.tryCompleteRecursiveTaskWithError(*id, fileEventText(evt, "err").value_or(QStringLiteral("Unknown error")));
    jobController.jobError(evt);
}

void FileModel::postOverrideFileConfirm(const Json &evt)
{
    const auto id = intText(fileEventText(evt, "id"));
    if (id && jobController.hasTransferConflictJob(*id)) {
        evtLoop.pushEvent(std::make_shared<_FileDialogEvent>(this, FileDialogType::overwrite, evt));
        return;
    }
    qCDebug(lcFileModel).noquote() << "Ignore stale override confirm event: " + dumpOf(evt);
}

QCoro::Task<void> FileModel::overrideFileConfirm(Json evt, std::optional<bool> overrideConfirm, bool skip)
{
    // A failure here must not stop the queue: later questions are still served.
    try {
        const auto id = intText(fileEventText(evt, "id"));
        if (!id || !jobController.hasTransferConflictJob(*id)) {
            qCDebug(lcFileModel).noquote() << "Ignore override confirm for inactive job: " + dumpOf(evt);
            co_return;
        }
        QPointer<FileModel> self(this);
        std::optional<bool> answer = overrideConfirm;
        if (!answer && !skip) {
            answer = co_await showFileConfirmDialog(ftr(QStringLiteral("Overwrite")),
                                                    fileEventText(evt, "read_path").value_or(QString()),
                                                    fileEventText(evt, "is_identical") == QStringLiteral("true"));
            if (!self)
                co_return;
        }
        if (!jobController.hasTransferConflictJob(*id)) {
            qCDebug(lcFileModel).noquote() << "Ignore override confirm result for inactive job: " + dumpOf(evt);
            co_return;
        }
        if (answer == false) {
            co_await jobController.cancelTransferConflictBatch(*id);
            co_return;
        }
        const bool needOverride = answer == true;
        const bool remember = applyToAllConflicts;
        if (remember) {
            jobController.rememberTransferConflictBatch(*id, answer);
            evtLoop.skip = !needOverride;
        }
        const auto fileNum = intText(fileEventText(evt, "file_num"));
        if (!fileNum) {
            qCDebug(lcFileModel).noquote() << "Ignore override confirm without a file number: " + dumpOf(evt);
            co_return;
        }
        if (remember)
            evtLoop.overrideConfirm = answer;
        co_await bind().sessionSetConfirmOverrideFile(sessionId(), *id, *fileNum, needOverride, remember,
                                                      fileEventText(evt, "is_upload") == QStringLiteral("true"));
    } catch (const std::exception &e) {
        qCDebug(lcFileModel).noquote() << "overrideFileConfirm: " + errText(e);
    }
}

QCoro::Task<void> FileModel::handleEvent(QString name, Json evt)
{
    if (name == QLatin1String("file_dir")) {
        receiveFileDir(evt);
    } else if (name == QLatin1String("empty_dirs")) {
        receiveEmptyDirs(evt);
    } else if (name == QLatin1String("job_progress")) {
        jobController.tryUpdateJobProgress(evt);
    } else if (name == QLatin1String("job_done")) {
        QPointer<FileModel> self(this);
        const bool reload = co_await jobController.jobDone(evt);
        if (reload && self)
            refreshAll();
    } else if (name == QLatin1String("job_error")) {
        handleJobError(evt);
    } else if (name == QLatin1String("override_file_confirm")) {
        postOverrideFileConfirm(evt);
    } else if (name == QLatin1String("load_last_job")) {
        co_await jobController.loadLastJob(evt);
    } else if (name == QLatin1String("update_folder_files")) {
        jobController.updateFolderFiles(evt);
    }
}

} // namespace vm
