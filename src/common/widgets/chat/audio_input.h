// The choice of the audio input: the general one (main option "audio-input") or the device of
// voice calls (kept by the core per side). The view's look is its user's; the static functions
// read the devices and store a choice.
#pragma once

#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace vm {

class AudioInput : public QWidget {
    Q_OBJECT
public:
    /// Builds the view from the device names, the current name and the store of a chosen name.
    using Builder = std::function<QWidget *(const QStringList &devices, const QString &current,
                                            std::function<void(QString)> setDevice)>;
    AudioInput(Builder builder, bool isCm, bool isVoiceCall, QWidget *parent = nullptr);

    struct DevicesInfo {
        QStringList devices;
        QString current;
    };
    /// The translated "System Sound" when the machine's sound can be captured, else "".
    static QString getDefault();
    static QCoro::Task<QString> getAudioInput(bool isCm, bool isVoiceCall);
    static QCoro::Task<QString> getValue(bool isCm, bool isVoiceCall);
    static QCoro::Task<DevicesInfo> getDevicesInfo(bool isCm, bool isVoiceCall);
    static QCoro::Task<void> setDevice(QString device, bool isCm, bool isVoiceCall);

private:
    QCoro::Task<void> load();
    Builder _builder;
    bool _isCm, _isVoiceCall;
};

} // namespace vm
