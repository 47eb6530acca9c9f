// The image-quality and trackpad-speed controls of the Display tab and the connection dialogs,
// which hand their value on one second after the last change.
#pragma once

#include "common/utils_text.h"
#include "utils/observable.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace vm {

/// A value holder that hands the value it holds to its action once `delay` has passed without a
/// new value. Setting the value it already holds does nothing. Pending values are handed on even
/// after the control that set them is gone (the debouncer lives on with its action).
class Debouncer : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void(double)>;
    Debouncer(int delayMs, double initial, Action action);
    void setValue(double v);
    double value() const { return _value; }
    bool pending() const { return _timer.isActive(); }
    /// Runs out the delay now (a fake clock for tests): a pending value goes to the action.
    void flush();
    /// Keeps the debouncer alive, parented to nothing, until its pending value is handed on.
    static std::shared_ptr<Debouncer> make(int delayMs, double initial, Action action);

private:
    void fire();
    double _value;
    Action _action;
    QTimer _timer;
    std::shared_ptr<Debouncer> _selfWhilePending;
    std::weak_ptr<Debouncer> _weak;
};

/// The quality slider (with "More") and the frame-rate slider.
class CustomImageQualityWidget : public QWidget {
    Q_OBJECT
public:
    CustomImageQualityWidget(double initQuality, double initFps, std::function<void(double)> setQuality,
                             std::function<void(double)> setFps, bool showFps, bool showMoreQuality,
                             QWidget *parent = nullptr);
    Rx<double> qualityValue;
    Rx<double> fpsValue;
    Rx<bool> moreQuality{false};
    std::shared_ptr<Debouncer> qualityDebouncer, fpsDebouncer;
    QSlider *qualitySlider() const { return _qualitySlider; }
    QSlider *fpsSlider() const { return _fpsSlider; }
    QCheckBox *moreBox() const { return _more; }
    QLabel *qualityLabel() const { return _qualityLabel; }
    /// Moves the quality slider as the user would, to `v` percent.
    void moveQuality(double v);
    void moveFps(double v);
    void setMore(bool on);

private:
    void updateQualityRow();
    QSlider *_qualitySlider = nullptr;
    QSlider *_fpsSlider = nullptr;
    QCheckBox *_more = nullptr;
    QLabel *_qualityLabel = nullptr;
    QLabel *_fpsLabel = nullptr;
    bool _showMore;
};
QWidget *customImageQualityWidget(double initQuality, double initFps, std::function<void(double)> setQuality,
                                  std::function<void(double)> setFps, bool showFps, bool showMoreQuality);

/// The trackpad speed in percent: a slider and a number field 56 wide; Enter applies the field.
class TrackpadSpeedWidget : public QWidget {
    Q_OBJECT
public:
    TrackpadSpeedWidget(std::shared_ptr<SimpleWrapper<int>> value, std::function<void(int)> onDebouncer,
                        QWidget *parent = nullptr);
    int value() const { return _value->value; }
    void updateValue(int v);
    QLineEdit *field() const { return _field; }
    QSlider *slider() const { return _slider; }
    std::shared_ptr<Debouncer> debouncerSpeed;
    /// Enter in the field.
    void submit();

private:
    std::shared_ptr<SimpleWrapper<int>> _value;
    QSlider *_slider;
    QLineEdit *_field;
};

/// A number as stored for the quality and frame rate: at least one fractional digit (55.0).
QString doubleText(double v);

} // namespace vm
