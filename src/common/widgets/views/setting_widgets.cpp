/*
 * Builds the image quality, frame rate and trackpad speed controls and delays what they report. A
 * user change first updates the value held by the widget and its labels, then goes to a Debouncer,
 * whose timer starts again with each new value and finally calls the owner's callback. Updates
 * from value to slider run under a QSignalBlocker, so that they do not come back as user changes
 * rounded to a slider step. Debouncers come from make, which lets a pending value outlive the
 * widget that set it.
 */
#include "common/widgets/views/setting_widgets.h"

#include "common.h"
#include "common/widgets/views/toast.h"
#include "common/widgets/views/ui_support.h"
#include "models/session/ffi.h"
#include "models/native_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

Q_LOGGING_CATEGORY(lcSettingWidgets, "velmoran.settingwidgets")

namespace vm {

// ---- Debouncer ----

Debouncer::Debouncer(int delayMs, double initial, Action action) : _value(initial), _action(std::move(action))
{
    _timer.setSingleShot(true);
    _timer.setInterval(delayMs);
    connect(&_timer, &QTimer::timeout, this, &Debouncer::fire);
}

// The weak reference stored here is what lets setValue keep the object alive. A Debouncer built
// directly by its constructor has none and lives only as long as its owner keeps it.
std::shared_ptr<Debouncer> Debouncer::make(int delayMs, double initial, Action action)
{
    // Deleted on a later turn, never inside its own timer's signal.
    std::shared_ptr<Debouncer> d(new Debouncer(delayMs, initial, std::move(action)), [](Debouncer *p) { p->deleteLater(); });
    d->_weak = d;
    return d;
}

// Starting at 50, a move to 55 and back to 50 within the delay still calls the action with 50,
// because the comparison is with the last value set, not the last one handed on.
void Debouncer::setValue(double v)
{
    if (v == _value)
        return;
    _value = v;
    // Starting a running timer restarts it, so the delay counts from the latest value.
    _timer.start();
    // The object deliberately holds a reference to itself until fire takes it, so losing the last
    // outside owner does not cancel the pending call.
    if (auto strong = _weak.lock())
        _selfWhilePending = strong;
}

void Debouncer::flush()
{
    if (_timer.isActive()) {
        // Stopped before firing, so that the action does not run a second time when the delay
        // would have ended.
        _timer.stop();
        fire();
    }
}

void Debouncer::fire()
{
    // Moving the self-reference to a local empties the member and lets go only after the action
    // has run. Were it left in place, the object would hold itself forever. A setValue made inside
    // the action can set it again.
    auto keep = std::move(_selfWhilePending);
    if (_action)
        _action(_value);
}

// Gives "55.0" for 55 and "0.10000000000000001" for 0.1; 17 significant digits are enough to read
// back the same double. The 1e15 bound keeps the integer cast in range, and the finite test sends
// NaN and infinity to the general form.
QString doubleText(double v)
{
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(qint64(v)) + QStringLiteral(".0");
    return QString::number(v, 'g', 17);
}

// ---- customImageQualityWidget ----

CustomImageQualityWidget::CustomImageQualityWidget(double initQuality, double initFps, std::function<void(double)> setQuality,
                                                   std::function<void(double)> setFps, bool showFps, bool showMoreQuality,
                                                   QWidget *parent)
    : QWidget(parent), _showMore(showMoreQuality)
{
    setObjectName(QStringLiteral("customImageQuality"));
    const double maxQ = showMoreQuality ? 2000 : 100;
    // Written as a negated range so that NaN fails it as well. A value out of range becomes the
    // default and not the nearest limit: 150 without the extended range turns into 50.
    if (!(initQuality >= 10 && initQuality <= maxQ))
        initQuality = 50;
    if (!(initFps >= 5 && initFps <= 120))
        initFps = 30;
    // The values are set before any listener is attached. A starting quality above 100 switches
    // the extended range on, as the normal slider ends there.
    moreQuality.setValue(initQuality > 100);
    qualityValue.setValue(initQuality);
    fpsValue.setValue(initFps);
    // Seeded with the starting value, so the callback is not called until something really
    // changes.
    qualityDebouncer = Debouncer::make(1000, initQuality, setQuality);
    fpsDebouncer = Debouncer::make(1000, initFps, setFps);

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    auto *qrow = new QHBoxLayout;
    qrow->setSpacing(12); // long words ("Übertragungsrate", "Erweitert") keep apart
    _qualitySlider = new QSlider(Qt::Horizontal, this);
    _qualitySlider->setObjectName(QStringLiteral("qualitySlider"));
    _qualitySlider->setEnabled(bool(setQuality));
    _qualityLabel = new QLabel(this);
    QFont f = _qualityLabel->font();
    f.setPixelSize(15);
    _qualityLabel->setFont(f);
    auto *bitrate = new QLabel(ui::tr(QStringLiteral("Bitrate")), this);
    bitrate->setFont(f);
    qrow->addWidget(_qualitySlider, 3);
    qrow->addWidget(_qualityLabel, 1);
    qrow->addWidget(bitrate, 1);
    if (showMoreQuality) {
        auto *moreBox = new QWidget(this);
        auto *ml = new QHBoxLayout(moreBox);
        ml->setContentsMargins(0, 0, 0, 0);
        _more = new QCheckBox(moreBox);
        _more->setObjectName(QStringLiteral("moreQuality"));
        ml->addWidget(_more);
        ml->addWidget(new QLabel(ui::tr(QStringLiteral("More")), moreBox));
        qrow->addWidget(moreBox, 1);
        connect(_more, &QCheckBox::toggled, this, [this](bool on) { setMore(on); });
    }
    col->addLayout(qrow);
    // Places the slider before its signal is connected, so the starting position is not taken for
    // a user move.
    updateQualityRow();
    connect(_qualitySlider, &QSlider::valueChanged, this, [this](int step) {
        // Step 8 means 50 percent in the normal range, whose last step 18 is 100. In the extended
        // range a step is worth 10, and step 199 is 2000.
        const double v = moreQuality.value() ? 10 + step * 10 : 10 + step * 5;
        if (v != qualityValue.value())
            moveQuality(v);
    });
    qualityValue.onChanged(this, [this](const double &) { updateQualityRow(); });
    moreQuality.onChanged(this, [this](const bool &) { updateQualityRow(); });

    if (showFps) {
        auto *frow = new QHBoxLayout;
        _fpsSlider = new QSlider(Qt::Horizontal, this);
        _fpsSlider->setObjectName(QStringLiteral("fpsSlider"));
        // Steps 0 to 23 stand for 5 to 120 frames per second, 5 apart; 30 is step 5.
        _fpsSlider->setRange(0, 23);
        _fpsSlider->setValue(int(std::lround((initFps - 5) / 5)));
        _fpsSlider->setEnabled(bool(setFps));
        _fpsLabel = new QLabel(QString::number(std::lround(initFps)), this);
        _fpsLabel->setFont(f);
        auto *fps = new QLabel(ui::tr(QStringLiteral("FPS")), this);
        fps->setFont(f);
        frow->addWidget(_fpsSlider, 3);
        frow->addWidget(_fpsLabel, 1);
        frow->addWidget(fps, 2);
        col->addLayout(frow);
        connect(_fpsSlider, &QSlider::valueChanged, this, [this](int step) { moveFps(5 + step * 5); });
        fpsValue.onChanged(this, [this](const double &v) {
            _fpsLabel->setText(QString::number(std::lround(v)));
            // A rate of 32 is shown as 32 with the slider at step 5. Without the blocker, a slider
            // that moves there would report 30 and overwrite it.
            const QSignalBlocker b(_fpsSlider);
            _fpsSlider->setValue(int(std::lround((v - 5) / 5)));
        });
    }
}

// Redraws slider, label and checkbox from the two observable values. The blocker covers setRange
// too, since a smaller range can move the slider by itself. A quality of 63 lands on step 11,
// which would read back as 65 if the signal got through.
void CustomImageQualityWidget::updateQualityRow()
{
    const bool more = moreQuality.value();
    const QSignalBlocker b(_qualitySlider);
    _qualitySlider->setRange(0, more ? 199 : 18);
    const double v = qualityValue.value();
    _qualitySlider->setValue(int(std::lround(more ? (v - 10) / 10 : (v - 10) / 5)));
    _qualityLabel->setText(QString::number(std::lround(v)) + QStringLiteral("%"));
    if (_more) {
        const QSignalBlocker mb(_more);
        _more->setChecked(more);
    }
}

void CustomImageQualityWidget::moveQuality(double v)
{
    qualityValue.setValue(v);
    qualityDebouncer->setValue(v);
}

void CustomImageQualityWidget::moveFps(double v)
{
    fpsValue.setValue(v);
    fpsDebouncer->setValue(v);
}

// Leaving the extended range cuts the quality to 100: from 500 the callback gets 100 after the
// delay, while from 80 nothing changes and nothing is sent.
void CustomImageQualityWidget::setMore(bool on)
{
    moreQuality.setValue(on);
    if (!on && qualityValue.value() > 100)
        qualityValue.setValue(100);
    qualityDebouncer->setValue(qualityValue.value());
    updateQualityRow();
}

// The widget is created without a parent, so the caller has to place it in a layout or delete it.
QWidget *customImageQualityWidget(double initQuality, double initFps, std::function<void(double)> setQuality,
                                  std::function<void(double)> setFps, bool showFps, bool showMoreQuality)
{
    return new CustomImageQualityWidget(initQuality, initFps, std::move(setQuality), std::move(setFps), showFps,
                                        showMoreQuality);
}

// ---- TrackpadSpeedWidget ----

TrackpadSpeedWidget::TrackpadSpeedWidget(std::shared_ptr<SimpleWrapper<int>> value, std::function<void(int)> onDebouncer,
                                         QWidget *parent)
    : QWidget(parent), _value(std::move(value))
{
    setObjectName(QStringLiteral("trackpadSpeed"));
    // Without a callback there is no debouncer, and updateValue then changes only the shared value
    // and the controls.
    if (onDebouncer)
        debouncerSpeed = Debouncer::make(1000, _value->value, [onDebouncer](double v) { onDebouncer(int(std::lround(v))); });
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("trackpadSlider"));
    _slider->setRange(10, 1000);
    _slider->setSingleStep(10);
    _slider->setPageStep(10);
    _slider->setValue(_value->value);
    row->addWidget(_slider, 3);
    auto *right = new QWidget(this);
    auto *rl = new QHBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    _field = new QLineEdit(right);
    _field->setObjectName(QStringLiteral("trackpadField"));
    _field->setFixedWidth(56);
    _field->setAlignment(Qt::AlignCenter);
    QFont f = _field->font();
    f.setPixelSize(13);
    _field->setFont(f);
    // 12 at each side leaves no room for "1000" inside 56 with Qt's own frame: 8 does.
    _field->setTextMargins(8, 8, 8, 8);
    // Wide enough for "1000" with the margins and the theme's padding (8 a side) and frame.
    _field->setFixedWidth(std::max(56, QFontMetrics(f).horizontalAdvance(QStringLiteral("10000")) + 2 * 8 + 2 * 8 + 4));
    // The pattern admits digits only but sets no range, and it lets the field be empty. Submit
    // deals with the empty text and updateValue with the limits.
    _field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), _field));
    _field->setText(QString::number(_value->value));
    rl->addWidget(_field);
    rl->addSpacing(8);
    auto *pct = new QLabel(QStringLiteral("%"), right);
    QFont pf = pct->font();
    pf.setPixelSize(15);
    pct->setFont(pf);
    rl->addWidget(pct);
    rl->addStretch(1);
    row->addWidget(right, 1);
    // A drag to 137 is rounded to 140, and updateValue then moves the handle there as well.
    connect(_slider, &QSlider::valueChanged, this, [this](int v) {
        // The slider moves in steps of 10.
        const int stepped = int(std::lround(v / 10.0) * 10);
        if (stepped != _value->value)
            updateValue(stepped);
    });
    connect(_field, &QLineEdit::returnPressed, this, &TrackpadSpeedWidget::submit);
}

// Text that is not an int, such as an empty field or a number too large, is ignored and left
// standing in the field.
void TrackpadSpeedWidget::submit()
{
    bool ok = false;
    const int v = _field->text().toInt(&ok);
    if (ok)
        updateValue(v);
}

// The shared wrapper changes at once, the callback follows after the delay. A typed 5 becomes 10
// and the field shows it.
void TrackpadSpeedWidget::updateValue(int v)
{
    const int clamped = std::clamp(v, 10, 1000);
    _value->value = clamped;
    _field->setText(QString::number(clamped));
    {
        // A typed 137 stays 137; without the blocker the slider's handler would round it to 140.
        const QSignalBlocker b(_slider);
        _slider->setValue(clamped);
    }
    if (debouncerSpeed)
        debouncerSpeed->setValue(clamped);
}

} // namespace vm
