// The choice of an audio input device for one of two settings the core keeps: the general
// audio input (main option "audio-input") and the voice-call input of either side. The view's
// look is its user's; the static functions read the device list and store a choice.
#pragma once

#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace vm {

struct AudioDevicesInfo {
    QStringList devices;
    QString current;
};

class AudioInput : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(const QStringList &devices, const QString &current,
                                            std::function<void(QString)> setDevice)>;
    AudioInput(Builder builder, bool isCm, bool isVoiceCall, QWidget *parent = nullptr);

    /// The translated "System Sound" when the core can capture the machine's own sound, else "".
    static QString getDefault();
    static QCoro::Task<QString> getAudioInput(bool isCm, bool isVoiceCall);
    static QCoro::Task<QString> getValue(bool isCm, bool isVoiceCall);
    static QCoro::Task<AudioDevicesInfo> getDevicesInfo(bool isCm, bool isVoiceCall);
    static QCoro::Task<void> setDevice(QString device, bool isCm, bool isVoiceCall);

private:
    Builder _builder;
    bool _isCm, _isVoiceCall;
};

} // namespace vm
