// Size controls of the display menu: the custom-scale slider and its logic, the window fit
// ("Adjust Window"), the resolution choices, and the slider thumb that shows its value.
#pragma once

#include "desktop/widgets/toolbar/remote_toolbar.h"
#include "models/session/peer_info.h"

#include <QPointer>
#include <QRectF>
#include <QSlider>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QToolButton;

namespace vm {

class FFI;

// ---- custom scale --------------------------------------------------------------------------

double _mapPercentToPos(int percent);
int _mapPosToPercent(double pos);
double _snapNormalizedPos(double pos);

/// The shared logic of the custom-scale controls: the shown percent, the slider position and the
/// debounced apply step.
class CustomScaleControls : public QObject {
    Q_OBJECT
public:
    CustomScaleControls(FFI *ffi, std::function<void(int)> onChanged = {}, QObject *parent = nullptr);
    ~CustomScaleControls() override;
    /// Reads the stored percent (the host calls it once it is shown).
    void start();
    void onSliderChanged(double pos);
    void nudgeScale(int delta);
    int scaleValue() const { return _scaleValue; }
    double sliderPos() const { return _sliderPos; }
    ToolbarDebouncer *debouncer() const { return _debouncerScale; }
    /// The percent the debouncer compares a new one with.
    int debouncerValue() const { return _debouncerLast; }

signals:
    void redraw();
    void applied(int percent);

private:
    void give(int percent);
    QCoro::Task<void> _applyScale(int percent);
    QPointer<FFI> _ffi;
    std::function<void(int)> _onChanged;
    int _scaleValue = 100;
    double _sliderPos = 0;
    int _debouncerLast = 100;
    int _pending = 100;
    ToolbarDebouncer *_debouncerScale;
};

/// The slider with minus and plus shown while the view style is "custom".
class _CustomScaleMenuControls : public QWidget {
    Q_OBJECT
public:
    explicit _CustomScaleMenuControls(FFI *ffi, std::function<void(int)> onChanged = {}, QWidget *parent = nullptr);
    CustomScaleControls *controls() const { return _controls; }
    QSlider *slider() const { return _slider; }
    QToolButton *minus() const { return _minus; }
    QToolButton *plus() const { return _plus; }

protected:
    void showEvent(QShowEvent *) override;

private:
    void sync();
    CustomScaleControls *_controls;
    QSlider *_slider;
    QToolButton *_minus, *_plus;
    bool _started = false;
    bool _syncing = false;
};

/// A horizontal slider whose thumb is a rounded box with the value and its unit.
class RectValueSlider : public QSlider {
    Q_OBJECT
public:
    RectValueSlider(double min, double max, QString unit, std::function<int(double)> displayValueForValue = {},
                    QWidget *parent = nullptr);
    /// The thumb's text at slider position `v` (0..1).
    QString thumbText(double v) const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double _min, _max;
    QString _unit;
    std::function<int(double)> _displayValueForValue;
};

// ---- the window fit ------------------------------------------------------------------------

struct AdjustorScreen {
    QRectF frame;
    QRectF visibleFrame;
    double scaleFactor = 1;
};
/// The main window's "get_window_info" answer; none for an empty text or anything unexpected.
std::optional<AdjustorScreen> parseWindowInfo(const QString &text);

/// The strict fit test: the available size must exceed the required one on both axes.
bool windowFitsScreen(const AdjustorScreen &screen, bool fullscreen, double requiredWidth, double requiredHeight);
/// The new frame that fits the display at `canvasScale` (`window` the frame, `view` the logical
/// view size), centred on the old one and kept inside `bounds`.
QRectF adjustedWindowFrame(const QRectF &window, QSizeF view, double screenScale, double displayWidth,
                           double displayHeight, double canvasScale, double left, double right, double top,
                           double bottom, const QRectF &bounds);

class ScreenAdjustor {
public:
    ScreenAdjustor(FFI *ffi, std::function<void()> exitFullscreen);
    QCoro::Task<void> updateScreen();
    QCoro::Task<bool> isWindowCanBeAdjusted();
    /// `view` is a widget in the window (its top level gives the logical size).
    QCoro::Task<void> doAdjustWindow(QPointer<QWidget> view);
    const std::optional<AdjustorScreen> &screen() const { return _screen; }

private:
    QPointer<FFI> _ffi;
    std::function<void()> _exitFullscreen;
    std::optional<AdjustorScreen> _screen;
};

// ---- resolutions ---------------------------------------------------------------------------

/// What the resolution submenu holds, decided from the session's facts.
struct ResolutionMenuModel {
    bool shown = false;
    bool originalEntry = false;
    QString originalLabel; // "W x H" part
    int originalW = 0, originalH = 0;
    bool fitEntry = false;
    bool customEntry = false;
    bool divider = false;
    QStringList listed;
    QString groupValue;
};
struct ResolutionInputs {
    bool keyboard = true;
    int currentDisplay = 0;
    std::optional<Display> display; // the current one
    std::vector<Resolution> resolutions;
    std::optional<QRectF> rect;     // the displays rectangle
    double scaleOfDisplay = 1;
    std::optional<Resolution> local;
    std::optional<QString> lastGroupValue;
};
ResolutionMenuModel resolutionMenuModel(const ResolutionInputs &in);
/// The size a chosen value stands for ("1280x720", or "custom" with the two field texts); none
/// when it does not parse or a side is 0.
std::optional<Resolution> resolutionOfChoice(const QString &value, const QString &customW, const QString &customH);
std::optional<Resolution> bestFitResolution(const ResolutionInputs &in);
/// The local main display's size (Wayland: this window's screen).
std::optional<Resolution> readLocalResolution(QWidget *w);

/// Asks for the new size and refits the window (`view` is in it) 3 s later when the peer applied it.
void changeResolution(FFI *ffi, int width, int height, std::shared_ptr<ScreenAdjustor> adjustor, QWidget *view);

} // namespace vm
