// Options of one running outgoing connection: custom image quality and frame rate, trackpad
// speed, and the remote operating-system password and account.
#pragma once

#include <QCheckBox>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;

namespace vm {

class FFI;
class OverlayDialogManager;

/// The quality slider (with "More" for the range up to 2000) and the frame-rate slider; each
/// reports its value once it has rested for a second.
class CustomImageQualityControl : public QWidget {
    Q_OBJECT
public:
    CustomImageQualityControl(int quality, int fps, std::function<void(double)> onQuality, std::function<void(double)> onFps,
                              bool showFps, bool showMoreQuality, QWidget *parent = nullptr);
    QSlider *qualitySlider() const { return _quality; }
    QSlider *fpsSlider() const { return _fps; }
    QCheckBox *moreBox() const { return _more; }
    int quality() const;
    static constexpr int restMs = 1000;

private:
    void setRange(bool more);
    QSlider *_quality;
    QSlider *_fps = nullptr;
    QCheckBox *_more = nullptr;
    QLabel *_qualityValue, *_fpsValue = nullptr;
    QTimer _qualityRest, _fpsRest;
};

/// A whole number from 10 to 1000 held in `holder`: a slider and a number field.
class TrackpadSpeedControl : public QWidget {
    Q_OBJECT
public:
    TrackpadSpeedControl(std::shared_ptr<int> holder, QWidget *parent = nullptr);
    QSlider *slider() const { return _slider; }
    QLineEdit *field() const { return _field; }

private:
    void set(int v);
    std::shared_ptr<int> _holder;
    QSlider *_slider;
    QLineEdit *_field;
};

/// What the dialog starts from: quality within 10..100 (10..2000 with the wider range) else 50,
/// frame rate within 5..120 else 30.
int initialCustomQuality(const std::optional<QList<int32_t>> &stored, bool wider);
int initialCustomFps(const std::optional<QString> &stored);

QCoro::Task<void> customImageQualityDialog(QUuid sessionId, QString peerId, FFI *ffi);
QCoro::Task<void> trackpadSpeedDialog(QUuid sessionId, FFI *ffi);
QCoro::Task<void> showSetOSPassword(QUuid sessionId, bool login, OverlayDialogManager *dialogManager,
                                    std::optional<QString> password, std::function<void()> onClose);
QCoro::Task<void> showSetOSAccount(QUuid sessionId, OverlayDialogManager *dialogManager);

} // namespace vm
