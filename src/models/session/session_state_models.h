// Small observable models of a connection bundle: the elevation state of the peer, the stream
// figures the core reports, and whether the core records the session's screen.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vm {

class FFI;
struct PeerInfo;

/// Whether the toolbar may offer to elevate the remote side. Its readers read it when they build.
class ElevationModel {
public:
    bool running = false;    // the peer's portable service runs elevated
    bool canElevate = false; // a Windows peer without the secure attention sequence
    void onPeerInfo(const PeerInfo &pi);
};

/// The figures of the stream as the core reports them; none until first reported.
struct QualityMonitorData {
    std::optional<QString> speed, fps, delay, targetBitrate, codecFormat, chroma;
};

class QualityMonitorModel : public QObject {
    Q_OBJECT
public:
    explicit QualityMonitorModel(FFI *parent = nullptr);
    bool show = false;
    QualityMonitorData data;

    /// `show` from the session toggle "show-quality-monitor".
    QCoro::Task<void> checkShowQualityMonitor(QUuid sessionId);
    /// "update_quality_status".
    void updateQualityStatus(const Json &evt);

signals:
    void changed();

private:
    FFI *bundle() const;
    QPointer<QObject> _parent; // the bundle
};

class RecordingModel : public QObject {
    Q_OBJECT
public:
    explicit RecordingModel(FFI *parent = nullptr);
    bool recording = false;
    void updateStatus(bool status);
    /// Starts or stops recording; `recording` itself follows the core's "record_status".
    QCoro::Task<void> toggle();

signals:
    void changed();

private:
    FFI *bundle() const;
    QPointer<QObject> _parent; // the bundle
};

} // namespace vm
