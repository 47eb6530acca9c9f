/*
 * Reads the sound inputs and the current choice asynchronously, then has the supplied builder make
 * the view. Voice calls use a setting per side, everything else the "audio-input" option. An empty
 * stored value stands for the default: getValue turns it into the default's name for display, and
 * setDevice turns that name back into empty text.
 */
#include "common/widgets/audio_input.h"

#include "common.h"
#include "models/native_model.h"
#include "common/widgets/ui_support.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcAudioInput, "velmoran.audioinput")

namespace vm {

AudioInput::AudioInput(Builder builder, bool isCm, bool isVoiceCall, QWidget *parent)
    : QWidget(parent), _builder(std::move(builder)), _isCm(isCm), _isVoiceCall(isVoiceCall)
{
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    QPointer<AudioInput> self(this);
    // The values are passed as parameters, not captured, since parameters live in the coroutine
    // frame while the temporary lambda is gone after the first suspension.
    [](QPointer<AudioInput> self, bool isCm, bool isVoiceCall) -> QCoro::Task<void> {
        try {
            const AudioDevicesInfo info = co_await getDevicesInfo(isCm, isVoiceCall);
            // The widget may have been destroyed during the wait, so self is tested before any
            // member is read. With no devices the widget stays empty.
            if (!self || info.devices.isEmpty() || !self->_builder)
                co_return;
            // The callback holds only the two flags, so it does not depend on this widget staying
            // alive.
            QWidget *w = self->_builder(info.devices, info.current, [isCm, isVoiceCall](QString name) {
                setDevice(std::move(name), isCm, isVoiceCall);
            });
            if (w)
                self->layout()->addWidget(w);
        } catch (const std::exception &e) {
            qCDebug(lcAudioInput).noquote() << "Failed to read the audio inputs: " + QString::fromUtf8(e.what());
        }
    }(self, _isCm, _isVoiceCall);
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
    const QString stored = co_await getAudioInput(isCm, isVoiceCall);
    co_return stored.isEmpty() ? getDefault() : stored;
}

QCoro::Task<AudioDevicesInfo> AudioInput::getDevicesInfo(bool isCm, bool isVoiceCall)
{
    AudioDevicesInfo info;
    info.devices = co_await bind().mainGetSoundInputs();
    if (bind().mainAudioSupportLoopback())
        info.devices.prepend(ui::tr(QStringLiteral("System Sound")));
    info.current = co_await getValue(isCm, isVoiceCall);
    co_return info;
}

QCoro::Task<void> AudioInput::setDevice(QString device, bool isCm, bool isVoiceCall)
{
    // The default device is stored as the empty text.
    if (device == getDefault())
        device.clear();
    // Storing empty text instead of the translated label keeps the saved choice independent of the
    // interface language.
    if (isVoiceCall)
        co_await bind().setVoiceCallInputDevice(isCm, device);
    else
        co_await bind().mainSetOption(QStringLiteral("audio-input"), device);
}

} // namespace vm
