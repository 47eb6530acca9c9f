// The controlled side's file-action log: what each file-transfer client does to this machine's
// files (transfers both ways with progress and speed, deletions, new folders, renames), one
// observable list per connection, the selected client's list as `currentLogs`, and new entries
// counted as unread on a client while its log is not in view.
#pragma once

#include "bridge/bridge_runtime.h"
#include "models/files/file_model.h"
#include "utils/observable.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

namespace vm {

class FFI;

enum class CmFileAction { none, remoteToLocal, localToRemote, remove, createDir, rename };

struct CmFileLog {
    JobState state = JobState::none;
    int64_t id = 0;
    double speed = 0;
    int64_t finishedSize = 0;
    int64_t totalSize = 0;
    CmFileAction action = CmFileAction::none;
    QString path;
    QString err;
    int64_t lastTransferred = 0;
    bool operator==(const CmFileLog &) const = default;
    /// The state text shown for the entry.
    QString display() const;
};

using CmFileLogList = Rx<QList<CmFileLog>>;

class CmFileModel : public QObject {
    Q_OBJECT
public:
    explicit CmFileModel(FFI *parent = nullptr);

    /// The selected connection's list: after `updateCurrentClientId` the very list kept in
    /// `jobTables`.
    std::shared_ptr<CmFileLogList> currentLogs = std::make_shared<CmFileLogList>();
    std::map<int, std::shared_ptr<CmFileLogList>> jobTables;
    qint64 lastSpeedTick = 0;
    /// Milliseconds of the model's stopwatch, started by the first transfer record (tests fake it).
    std::function<qint64()> stopwatchNow;

    void onFileTransferLog(const Json &evt);
    void updateCurrentClientId(int id);
    /// The list of a connection, made when its client is listed; null for an unknown client.
    std::shared_ptr<CmFileLogList> tableFor(int connId);

signals:
    /// `currentLogs` now names another list.
    void currentLogsChanged();

private:
    void _onFileTransfer(const Json &text);
    void _dealOneJob(const Json &record, bool speedTick);
    void _onFileRemove(const Json &text);
    void _onDirCreate(const Json &text);
    void _onRename(const Json &text);
    void _addUnread(int connId);
    bool _logInView(int connId) const;
    QPointer<FFI> _parent;
    QElapsedTimer _stopwatch;
};

} // namespace vm
