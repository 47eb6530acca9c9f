/*
 * Fills an empty widget with a device chooser once the inputs have been read. The constructor
 * starts load(), which awaits the list and the current name and passes both to the builder with a
 * callback that stores a choice. The static functions pick the voice-call setting or the general
 * option by the same flag, and map between empty stored text and the default's label.
 */
#include "common/widgets/chat/audio_input.h"

#include "common/widgets/views/ui_support.h"
#include "models/native_model.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcAudioInput, "velmoran.audioinput")

namespace vm {

AudioInput::AudioInput(Builder builder, bool isCm, bool isVoiceCall, QWidget *parent)
    : QWidget(parent), _builder(std::move(builder)), _isCm(isCm), _isVoiceCall(isVoiceCall)
{
    setObjectName(QStringLiteral("AudioInput"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    load();
}

QString AudioInput::getDefault()
{
    return bind().mainAudioSupportLoopback() ? ui::tr(QStringLiteral("System Sound")) : QString();
}

QCoro::Task<QString> AudioInput::getAudioInput(bool isCm, bool isVoiceCall)
{
    if (isVoiceCall)
        co_return co_await bind().getVoiceCallInputDevice(isCm);
    co_return co_await bind().mainGetOption(QStringLiteral("audio-input"));
}

QCoro::Task<QString> AudioInput::getValue(bool isCm, bool isVoiceCall)
{
    const QString v = co_await getAudioInput(isCm, isVoiceCall);
    co_return v.isEmpty() ? getDefault() : v;
}

QCoro::Task<AudioInput::DevicesInfo> AudioInput::getDevicesInfo(bool isCm, bool isVoiceCall)
{
    DevicesInfo info;
    info.devices = co_await bind().mainGetSoundInputs();
    // Without loopback the default is empty and no entry is added; with it, the list holds at
    // least this entry even if the core reports no inputs.
    const QString def = getDefault();
    if (!def.isEmpty())
        info.devices.prepend(def);
    info.current = co_await getValue(isCm, isVoiceCall);
    co_return info;
}

QCoro::Task<void> AudioInput::setDevice(QString device, bool isCm, bool isVoiceCall)
{
    // Choosing "System Sound" stores "", which getValue later shows as "System Sound" again.
    if (device == getDefault())
        device.clear();
    if (isVoiceCall)
        co_await bind().setVoiceCallInputDevice(isCm, device);
    else
        co_await bind().mainSetOption(QStringLiteral("audio-input"), device);
}

QCoro::Task<void> AudioInput::load()
{
    // Guards against the widget being destroyed while the read is pending; the flags are copied so
    // the callback needs no member.
    QPointer<AudioInput> self(this);
    const bool isCm = _isCm, isVoiceCall = _isVoiceCall;
    DevicesInfo info;
    try {
        info = co_await getDevicesInfo(isCm, isVoiceCall);
    } catch (const std::exception &e) {
        qCDebug(lcAudioInput).noquote() << "Failed to read the audio inputs: " << e.what();
        co_return;
    }
    if (!self || info.devices.isEmpty() || !self->_builder)
        co_return;
    QWidget *w = self->_builder(info.devices, info.current, [isCm, isVoiceCall](QString name) {
        // Awaiting inside the try lets a failed store be logged. The arguments are parameters so
        // that they outlive the lambda object across the suspension.
        [](QString name, bool isCm, bool isVoiceCall) -> QCoro::Task<void> {
            try {
                co_await setDevice(name, isCm, isVoiceCall);
            } catch (const std::exception &e) {
                qCWarning(lcAudioInput).noquote() << "Failed to set the audio input: " << e.what();
            }
        }(name, isCm, isVoiceCall);
    });
    if (w)
        self->layout()->addWidget(w);
}

} // namespace vm
