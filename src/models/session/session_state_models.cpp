/*
 * Turns peer info, a session option and the core's status events into small pieces of
 * per-connection state, and signals listeners when the observable ones are updated. The QObject
 * models reach their connection through a guarded pointer, so they may outlive it and then find
 * null. Event handlers write the state directly. Toggling a recording merely asks the core to
 * start or stop; the flag changes when the status comes back.
 */
#include "models/session/session_state_models.h"

#include "common/closing.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/session/peer_info.h"
#include "utils/json_parse.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSessionState, "velmoran.session_state")

namespace vm {

// Both flags are set afresh, so nothing learned before this peer info lingers.
void ElevationModel::onPeerInfo(const PeerInfo &pi)
{
    canElevate = pi.platform == QLatin1String("Windows") && !pi.sasEnabled;
    running = false;
}

QualityMonitorModel::QualityMonitorModel(FFI *parent) : _parent(parent) {}
// The guarded pointer turns null when the bundle is destroyed and the cast passes that null on, so
// callers test the result.
FFI *QualityMonitorModel::bundle() const { return static_cast<FFI *>(_parent.data()); }
RecordingModel::RecordingModel(FFI *parent) : _parent(parent) {}
FFI *RecordingModel::bundle() const { return static_cast<FFI *>(_parent.data()); }

QCoro::Task<void> QualityMonitorModel::checkShowQualityMonitor(QUuid sessionId)
{
    QPointer<QualityMonitorModel> self(this);
    const auto v = co_await bind().sessionGetToggleOption(sessionId, QStringLiteral("show-quality-monitor"));
    // The model may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    const bool next = v.value_or(false);
    if (next != show) {
        show = next;
        emit changed();
    }
}

namespace {
struct BadMember {};

// A member that is there must be a text; an empty one leaves the figure as it was.
void takeText(const Json &evt, const char *key, std::optional<QString> &into)
{
    const auto it = evt.find(key);
    if (it == evt.end())
        return;
    if (!it->is_string())
        throw BadMember {};
    const QString v = QString::fromStdString(it->get<std::string>());
    if (!v.isEmpty())
        into = v;
}

// 30 gives "30", 29.5 gives "29.5", a text comes without its quotes, and other values as their
// JSON form.
QString numberText(const Json &v)
{
    if (v.is_number_integer())
        return QString::number(v.get<int64_t>());
    if (v.is_number())
        return QString::number(v.get<double>());
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}
} // namespace

void QualityMonitorModel::updateQualityStatus(const Json &evt)
{
    try {
        takeText(evt, "speed", data.speed);
        if (const auto it = evt.find("fps"); it != evt.end()) {
            if (!it->is_string())
                throw BadMember {};
            const std::string text = it->get<std::string>();
            if (!text.empty()) {
                // The figure is a text that itself holds a JSON object keyed by display index,
                // such as {"0":30,"1":25}.
                const Json fps = vmjson::parse<Json>(text);
                if (!fps.is_object())
                    throw BadMember {};
                FFI *bundle = this->bundle();
                if (!bundle) {
                    data.fps.reset();
                } else if (bundle->ffiModel.pi.currentDisplay == -1) {
                    // One figure per display in index order, with 0 for a missing one: three
                    // displays and {"0":30,"2":15} give "30 0 15". An empty object keeps the last
                    // figure.
                    if (!fps.empty()) {
                        QStringList parts;
                        const size_t n = bundle->ffiModel.pi.displays.size();
                        for (size_t i = 0; i < n; ++i) {
                            const auto v = fps.find(std::to_string(i));
                            parts << (v == fps.end() ? QStringLiteral("0") : numberText(*v));
                        }
                        data.fps = parts.join(QLatin1Char(' '));
                    }
                } else {
                    const auto v = fps.find(std::to_string(bundle->ffiModel.pi.currentDisplay));
                    // A display absent from the object keeps its last figure.
                    if (v != fps.end())
                        data.fps = numberText(*v);
                }
            }
        }
        takeText(evt, "delay", data.delay);
        takeText(evt, "target_bitrate", data.targetBitrate);
        takeText(evt, "codec_format", data.codecFormat);
        takeText(evt, "chroma", data.chroma);
    } catch (const BadMember &) {
        return; // what was stored so far stays; nothing is notified
    }
    emit changed();
}

void RecordingModel::updateStatus(bool status)
{
    recording = status;
    emit changed();
}

QCoro::Task<void> RecordingModel::toggle()
{
    QPointer<RecordingModel> self(this);
    FFI *bundle = this->bundle();
    if (!bundle || !bundle->ffiModel.pi.isSet)
        co_return;
    const QUuid sid = bundle->sessionId;
    // Direction and session id are copied before the wait: a status event meanwhile cannot reverse
    // the request, and the bundle is not needed afterwards.
    const bool start = !recording;
    if (start) {
        co_await sessionRefreshVideo(sid, bundle->ffiModel.pi);
        if (!self)
            co_return;
    }
    co_await bind().sessionRecordScreen(sid, start);
}

} // namespace vm
