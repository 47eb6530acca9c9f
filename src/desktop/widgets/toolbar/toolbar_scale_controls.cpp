/*
 * Holds the logic behind three parts of the display menu: the custom scale slider, the fit of the
 * window to the remote display, and the choice of a remote resolution. A scale choice goes from
 * the slider or the buttons to CustomScaleControls, which updates its own state at once and passes
 * the percent through a debouncer to the session. ScreenAdjustor keeps the last screen read by
 * updateScreen(), and its fit test and window move both depend on it. changeResolution() links the
 * last two parts: once the peer's display has taken the requested size, it lets the adjustor
 * resize the window.
 */
#include "desktop/widgets/toolbar/toolbar_scale_controls.h"

#include "common.h"
#include "common/theme.h"
#include "desktop/widgets/tabs/popup_menu.h"
#include "desktop/widgets/toolbar/toolbar_calls.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_shared_state.h"
#include "models/state_model.h"
#include "platform/stack_trace.h"
#include "platform/window_host_api.h"
#include "utils/multi_window_manager.h"
#include "utils/scale.h"
#include "utils/service_registry.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <cmath>

Q_LOGGING_CATEGORY(lcScaleControls, "velmoran.toolbar.scale")
Q_DECLARE_LOGGING_CATEGORY(lcToolbarMenus)

namespace vm {

namespace {
// The slider position of 100%. The lower third of the track covers the percents up to 100 and the
// other two thirds those above.
constexpr double kThird = 1.0 / 3.0;
} // namespace

// ---- custom scale --------------------------------------------------------------------------

double _mapPercentToPos(int percent)
{
    const int p = clampCustomScalePercent(percent);
    if (p > 100)
        return kThird + (p - 100) / 900.0 * (2.0 / 3.0);
    return (p - 5) / 95.0 * kThird;
}

// The inverse of _mapPercentToPos(), rounded to a whole percent: 0.5 lies above the third and
// gives 100 + 0.1667 / 0.6667 * 900 = 325. Positions at or beyond the ends return the limits
// directly.
int _mapPosToPercent(double pos)
{
    if (pos <= 0)
        return kCustomScaleMinPercent;
    if (pos >= 1)
        return kCustomScaleMaxPercent;
    const double v = pos > kThird ? 100 + (pos - kThird) / (2.0 / 3.0) * 900 : 5 + pos / kThird * 95;
    return clampCustomScalePercent(std::llround(v));
}

// Pulls positions within 0.006 of the third onto it, so that 100% is easy to hit by dragging. With
// the 995 steps of the menu's slider, steps 326 to 337 all land on 100%.
double _snapNormalizedPos(double pos)
{
    if (std::abs(pos - kThird) <= 0.006)
        return kThird;
    if (pos < 0)
        return 0;
    if (pos > 1)
        return 1;
    return pos;
}

CustomScaleControls::CustomScaleControls(FFI *ffi, std::function<void(int)> onChanged, QObject *parent)
    : QObject(parent), _ffi(ffi), _onChanged(std::move(onChanged))
{
    // Applying a scale takes several session calls and a canvas update, so a drag goes through the
    // debouncer and the callback applies the latest _pending, not each step on the way.
    _debouncerScale = new ToolbarDebouncer(
        300,
        [this] {
            toolbar::fire(lcScaleControls(), QtDebugMsg, _applyScale(_pending),
                          QStringLiteral("Failed to apply the custom scale"));
        },
        this);
}

// The debouncer's callback captures `this`, so it is cancelled before the members it uses are
// destroyed.
CustomScaleControls::~CustomScaleControls() { _debouncerScale->cancel(); }

void CustomScaleControls::start()
{
    if (!_ffi)
        return;
    // The lambda takes its values as parameters, not captures: parameters are copied into the
    // coroutine frame, while captures would vanish with the temporary lambda at the first
    // suspension. The QPointer shows after the co_await whether the controls still exist.
    [](QPointer<CustomScaleControls> self, QUuid sid) -> QCoro::Task<void> {
        try {
            const int p = co_await getSessionCustomScalePercent(sid);
            if (!self)
                co_return;
            self->_scaleValue = p;
            self->_sliderPos = _mapPercentToPos(p);
            // A later choice is compared with what is stored, so choosing 100 after another
            // stored percent is applied.
            self->_debouncerLast = p;
            emit self->redraw();
        } catch (const std::exception &e) {
            qCWarning(lcScaleControls).noquote()
                << "[CustomScale] Failed to get initial value: " + QString::fromUtf8(e.what()) + "\n" + currentStackTrace();
        }
    }(this, _ffi->sessionId.value_or(QUuid()));
}

// Drops a percent equal to the last one given or loaded. Several slider positions can share one
// percent, so a small drag may change the position without needing another session call.
void CustomScaleControls::give(int percent)
{
    if (percent == _debouncerLast)
        return;
    _debouncerLast = percent;
    _pending = percent;
    _debouncerScale->trigger();
}

void CustomScaleControls::onSliderChanged(double pos)
{
    pos = _snapNormalizedPos(pos);
    const int percent = _mapPosToPercent(pos);
    // Both values are compared because a drag can move the position while the rounded percent
    // stays the same; the thumb must still follow.
    if (percent == _scaleValue && pos == _sliderPos)
        return;
    _sliderPos = pos;
    _scaleValue = percent;
    emit redraw();
    if (_onChanged)
        _onChanged(percent);
    give(percent);
}

// Steps from the current percent and derives the position from it, without the snap that dragging
// uses. The snap would pull 101, at position 0.3341, back to 100.
void CustomScaleControls::nudgeScale(int delta)
{
    const int percent = clampCustomScalePercent(_scaleValue + delta);
    _scaleValue = percent;
    _sliderPos = _mapPercentToPos(percent);
    emit redraw();
    if (_onChanged)
        _onChanged(percent);
    give(percent);
}

// Copies the FFI pointer and the callback into the coroutine frame before the first co_await,
// because `this` may be destroyed while it is suspended. After that point members are reached only
// through `self`. If a call throws, neither onChanged nor applied() follows.
QCoro::Task<void> CustomScaleControls::_applyScale(int percent)
{
    QPointer<CustomScaleControls> self(this);
    QPointer<FFI> ffi = _ffi;
    auto onChanged = _onChanged;
    percent = clampCustomScalePercent(percent);
    _scaleValue = percent;
    emit redraw();
    if (!ffi)
        co_return;
    const QUuid sid = ffi->sessionId.value_or(QUuid());
    try {
        // The percent is stored before the view style is switched and the canvas updated, so the
        // canvas is refreshed when both settings are in place.
        co_await bind().sessionSetFluxenOption(sid, QStringLiteral("custom_scale_percent"), QString::number(percent));
        const auto style = co_await bind().sessionGetViewStyle(sid);
        if (style.value_or(QString()) != QLatin1String("custom"))
            co_await bind().sessionSetViewStyle(sid, QStringLiteral("custom"));
        if (ffi)
            co_await ffi->canvasModel.updateViewStyle();
        if (onChanged)
            onChanged(percent);
        if (self)
            emit self->applied(percent);
    } catch (const std::exception &e) {
        qCWarning(lcScaleControls).noquote()
            << "[CustomScale] Apply failed: " + QString::fromUtf8(e.what()) + "\n" + currentStackTrace();
    }
}

// ---- the slider ----------------------------------------------------------------------------

RectValueSlider::RectValueSlider(double min, double max, QString unit, std::function<int(double)> displayValueForValue,
                                 QWidget *parent)
    : QSlider(Qt::Horizontal, parent), _min(min), _max(max), _unit(std::move(unit)),
      _displayValueForValue(std::move(displayValueForValue))
{
    setMinimumHeight(28);
    setMinimumWidth(160);
}

// `v` is the position from 0 to 1. Without a mapping function the text is linear between _min and
// _max: for 5 to 1000, 0.5 gives 503, where the menu's mapping gives 325.
QString RectValueSlider::thumbText(double v) const
{
    const int n = _displayValueForValue ? _displayValueForValue(v) : int(std::lround(_min + v * (_max - _min)));
    return QString::number(n) + _unit;
}

void RectValueSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = isEnabled() ? MyTheme::current().primary : QColor(Qt::gray);
    QColor inactive = primary;
    inactive.setAlphaF(0.10);
    const double thumbW = 52, thumbH = 24;
    // The track is inset by half the thumb's width at both ends, so the thumb stays inside the
    // widget at 0 and at the maximum. In a widget 260 wide the centre runs from 26 to 234.
    const double left = thumbW / 2, right = width() - thumbW / 2;
    // The lower bound of 1 avoids a division by zero when the range is empty.
    const double t = double(value() - minimum()) / std::max(1, maximum() - minimum());
    const double x = left + t * (right - left);
    const double cy = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(inactive);
    p.drawRoundedRect(QRectF(left, cy - 2, right - left, 4), 2, 2);
    p.setBrush(primary);
    p.drawRoundedRect(QRectF(left, cy - 2, x - left, 4), 2, 2);
    const QRectF thumb(x - thumbW / 2, cy - thumbH / 2, thumbW, thumbH);
    p.drawRoundedRect(thumb, 4, 4);
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.drawText(thumb.adjusted(2, 0, -2, 0), Qt::AlignCenter, QFontMetrics(f).elidedText(thumbText(t), Qt::ElideRight, 48));
}

_CustomScaleMenuControls::_CustomScaleMenuControls(FFI *ffi, std::function<void(int)> onChanged, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vmCustomScaleControls"));
    setMinimumWidth(260);
    _controls = new CustomScaleControls(ffi, std::move(onChanged), this);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 8, 0);
    _minus = new QToolButton(this);
    _minus->setObjectName(QStringLiteral("vmCustomScaleMinus"));
    _minus->setText(QStringLiteral("\u2212"));
    _minus->setToolTip(toolbar::ttr(QStringLiteral("Decrease")));
    _plus = new QToolButton(this);
    _plus->setObjectName(QStringLiteral("vmCustomScalePlus"));
    _plus->setText(QStringLiteral("+"));
    _plus->setToolTip(toolbar::ttr(QStringLiteral("Increase")));
    _slider = new RectValueSlider(5, 1000, QStringLiteral("%"), [](double v) { return _mapPosToPercent(v); }, this);
    _slider->setObjectName(QStringLiteral("vmCustomScaleSlider"));
    _slider->setRange(0, 995); // 995 divisions of the 0..1 position
    _slider->setAccessibleName(toolbar::ttr(QStringLiteral("Custom scale slider")));
    row->addWidget(_minus);
    row->addWidget(_slider, 1);
    row->addWidget(_plus);
    col->addLayout(row);
    col->addWidget(MenuDivider());
    connect(_minus, &QToolButton::clicked, this, [this] { _controls->nudgeScale(-1); });
    connect(_plus, &QToolButton::clicked, this, [this] { _controls->nudgeScale(+1); });
    // sync() also moves the slider; _syncing keeps that move from coming back as a user's choice
    // and overwriting the exact position with one rounded to a step.
    connect(_slider, &QSlider::valueChanged, this, [this](int v) {
        if (!_syncing)
            _controls->onSliderChanged(v / 995.0);
    });
    connect(_controls, &CustomScaleControls::redraw, this, [this] { sync(); });
    sync();
    // The stored percent is read after the first frame.
    QTimer::singleShot(0, this, [this] {
        if (!_started) {
            _started = true;
            _controls->start();
        }
    });
}

// Does nothing unless debug output is enabled for the toolbar menus' category, which is separate
// from this file's own. The read is delayed so that the layout can place the slider first.
void _CustomScaleMenuControls::showEvent(QShowEvent *)
{
    if (!lcToolbarMenus().isDebugEnabled())
        return;
    // Where the slider lies, in window coordinates: for whoever drives the window from outside.
    QTimer::singleShot(50, this, [this] {
        const QPoint tl = _slider->mapTo(_slider->window(), QPoint(0, 0));
        qCDebug(lcToolbarMenus).noquote() << QStringLiteral("[custom scale] {\"slider\":[%1,%2,%3,%4]}")
                                                 .arg(tl.x()).arg(tl.y()).arg(_slider->width()).arg(_slider->height());
    });
}

void _CustomScaleMenuControls::sync()
{
    _syncing = true;
    _slider->setValue(int(std::lround(_controls->sliderPos() * 995)));
    _syncing = false;
    _slider->setAccessibleDescription(QString::number(_controls->scaleValue()) + QStringLiteral("%"));
    _slider->update();
}

// ---- the window fit ------------------------------------------------------------------------

std::optional<AdjustorScreen> parseWindowInfo(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Parsing with exceptions turned off gives a discarded value for malformed text, which then
    // fails the is_object() test.
    const Json j = Json::parse(text.toStdString(), nullptr, false);
    if (!j.is_object())
        return std::nullopt;
    // The four numbers are edges, not a position and a size: l 0, t 0, r 1920, b 1040 give a
    // rectangle of 1920 by 1040. One missing or non-numeric edge rejects the whole rectangle.
    auto rect = [&](const char *k) -> std::optional<QRectF> {
        const auto it = j.find(k);
        if (it == j.end() || !it->is_object())
            return std::nullopt;
        double v[4];
        const char *names[] = {"l", "t", "r", "b"};
        for (int i = 0; i < 4; ++i) {
            const auto f = it->find(names[i]);
            if (f == it->end() || !f->is_number() || !std::isfinite(f->get<double>()))
                return std::nullopt;
            v[i] = f->get<double>();
        }
        return QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3]));
    };
    const auto frame = rect("frame"), visible = rect("visibleFrame");
    const auto sf = j.find("scaleFactor");
    if (!frame || !visible || sf == j.end() || !sf->is_number())
        return std::nullopt;
    const double s = sf->get<double>();
    if (!std::isfinite(s) || s <= 0)
        return std::nullopt;
    return AdjustorScreen {*frame, *visible, s};
}

// The comparison is strict: a window that needs exactly the available width or height does not
// fit, so a 1920 wide display is refused on a 1920 wide screen.
bool windowFitsScreen(const AdjustorScreen &screen, bool fullscreen, double requiredWidth, double requiredHeight)
{
    const QRectF avail = fullscreen ? screen.frame : screen.visibleFrame;
    return avail.width() > requiredWidth && avail.height() > requiredHeight;
}

// Keeps the window's own surplus over the view, adds the scaled display and its edges, and grows
// or shrinks around the old centre. With s 1 and no edges, a 1000x700 window at (100, 100) with a
// 980x660 view and a 1280x720 display at scale 1 becomes 1300x760; its left edge of -50 is moved
// to 0 for bounds starting there, and its top is 70. `window` and `bounds` share one unit; the
// view and edges are multiplied by s to reach it.
QRectF adjustedWindowFrame(const QRectF &window, QSizeF view, double s, double displayWidth, double displayHeight,
                           double canvasScale, double leftE, double rightE, double topE, double bottomE,
                           const QRectF &bounds)
{
    const double extraW = window.width() - view.width() * s;
    const double extraH = window.height() - view.height() * s;
    const double width = (displayWidth * canvasScale + leftE + rightE) * s + extraW;
    const double height = (displayHeight * canvasScale + topE + bottomE) * s + extraH;
    double left = window.left() + (window.width() - width) / 2;
    double top = window.top() + (window.height() - height) / 2;
    if (left < bounds.left())
        left = bounds.left();
    if (top < bounds.top())
        top = bounds.top();
    // The right and bottom edges win when the window is larger than the bounds.
    if (left + width > bounds.right())
        left = bounds.right() - width;
    if (top + height > bounds.bottom())
        top = bounds.bottom() - height;
    return QRectF(left, top, width, height);
}

ScreenAdjustor::ScreenAdjustor(FFI *ffi, std::function<void()> exitFullscreen)
    : _ffi(ffi), _exitFullscreen(std::move(exitFullscreen))
{
}

QCoro::Task<void> ScreenAdjustor::updateScreen()
{
    QString text;
    try {
        const auto r = co_await VelmoranMultiWindowManager::instance().host().invokeMethod(
            0, QStringLiteral("get_window_info"), Json(""));
        if (r.is_string())
            text = QString::fromStdString(r.get<std::string>());
    } catch (const std::exception &e) {
        qCDebug(lcScaleControls).noquote() << "get_window_info failed: " + QString::fromUtf8(e.what());
    }
    // Runs after a failure too: the text is then empty and _screen is cleared, so an old screen is
    // not kept as if it were current.
    _screen = parseWindowInfo(text);
}

// Answers yes only for the "original" view style, a remote count of exactly 1 and a screen with
// room for the unscaled display plus its edges. It uses the screen from the last updateScreen()
// and does not refresh it, so that has to have run before.
QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted()
{
    QPointer<FFI> ffi = _ffi;
    if (!ffi)
        co_return false;
    const auto style = co_await bind().sessionGetViewStyle(ffi->sessionId.value_or(QUuid()));
    if (style.value_or(QString()) != QLatin1String("original") || !ffi)
        co_return false;
    auto count = RemoteCountState::find();
    if (!count || count->value() != 1)
        co_return false;
    if (!_screen)
        co_return false;
    const CanvasModel &c = ffi->canvasModel;
    const double rw = CanvasModel::leftToEdge() + c.getDisplayWidth() + CanvasModel::rightToEdge();
    const double rh = CanvasModel::topToEdge() + c.getDisplayHeight() + CanvasModel::bottomToEdge();
    co_return windowFitsScreen(*_screen, stateGlobal().fullscreen.value(), rw, rh);
}

// Reads the screen first and gives up without touching the window if that fails. Fullscreen is
// left before the frame is requested and before the bounds are chosen, since the fullscreen state
// decides between the whole frame and the visible one.
QCoro::Task<void> ScreenAdjustor::doAdjustWindow(QPointer<QWidget> view)
{
    co_await updateScreen();
    if (!_screen || !_ffi)
        co_return;
    if (_exitFullscreen)
        _exitFullscreen();
    const double s = _screen->scaleFactor;
    const int wid = stateGlobal().windowId;
    auto &host = VelmoranMultiWindowManager::instance().host();
    const QRectF w = co_await host.getFrame(wid);
    // The session may have ended during the wait, and its canvas is read below.
    if (!_ffi)
        co_return;
    QSizeF p;
    if (view && view->window())
        p = view->window()->size();
    const CanvasModel &c = _ffi->canvasModel;
    const QRectF bounds = stateGlobal().fullscreen.value() ? _screen->frame : _screen->visibleFrame;
    const QRectF frame = adjustedWindowFrame(w, p, s, c.getDisplayWidth(), c.getDisplayHeight(), c.scale,
                                             CanvasModel::leftToEdge(), CanvasModel::rightToEdge(),
                                             CanvasModel::topToEdge(), CanvasModel::bottomToEdge(), bounds);
    co_await host.setFrame(wid, frame);
    stateGlobal().setMaximized(false);
}

// ---- resolutions ---------------------------------------------------------------------------

namespace {
QString sizeText(int w, int h) { return QString::number(w) + QLatin1Char('x') + QString::number(h); }

// The display's size divided by its scale: 2880x1800 at scale 2 gives 1440x900. The caller must
// supply a scale other than 0.
std::optional<QSizeF> scaledSize(const ResolutionInputs &in)
{
    if (!in.rect)
        return std::nullopt;
    return QSizeF(in.rect->width() / in.scaleOfDisplay, in.rect->height() / in.scaleOfDisplay);
}

// An original size of 0x0 marks a virtual display. It differs from -1, which resolutionMenuModel()
// reads as no original size known.
bool isVirtual(const ResolutionInputs &in)
{
    return in.currentDisplay != -1 && in.display && in.display->originalWidth == 0 && in.display->originalHeight == 0;
}

// Accepts surrounding spaces but no other text: " 800 " gives 800, "800p" nothing. Signs pass
// here; resolutionOfChoice() refuses sizes that are not positive.
std::optional<int> digits(const QString &t)
{
    bool ok = false;
    const int v = t.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}
} // namespace

// A virtual display takes the local size as it is, even if it is not listed. Any other display
// needs an exact match in its list; the nearest size is not used.
std::optional<Resolution> bestFitResolution(const ResolutionInputs &in)
{
    if (!in.local)
        return std::nullopt;
    if (isVirtual(in))
        return in.local;
    for (const Resolution &r : in.resolutions)
        if (r.width == in.local->width && r.height == in.local->height)
            return r;
    return std::nullopt;
}

ResolutionMenuModel resolutionMenuModel(const ResolutionInputs &in)
{
    ResolutionMenuModel m;
    const bool virt = isVirtual(in);
    // A virtual display may have fewer than two listed sizes, because it also accepts custom ones.
    // In the refused cases the model goes back with nothing filled in.
    if (!in.keyboard || in.currentDisplay == -1 || (!virt && in.resolutions.size() < 2))
        return m;
    m.shown = true;
    const auto scaled = scaledSize(in);
    const bool originalSet = in.display && in.display->originalWidth != -1 && in.display->originalHeight != -1;
    const bool isOriginal = in.display && in.display->isOriginalResolution();
    const bool original = originalSet && !isOriginal;
    const auto best = bestFitResolution(in);
    // True also when there is nothing to fit to, so the fit entry appears only for a usable size
    // that differs from the current one. With a local 1920x1080 that is listed and a current
    // 1280x720, the entry is offered.
    const bool fitsLocal = !in.local || !best ||
                           (scaled && best->width == int(scaled->width()) && best->height == int(scaled->height()));
    const bool fit = !fitsLocal;
    // A previous "custom" choice stays selected even if the current size equals a listed one.
    // Otherwise the selection is the current size, in the same text form as the listed entries.
    if (in.lastGroupValue && *in.lastGroupValue == QLatin1String("custom"))
        m.groupValue = QStringLiteral("custom");
    else
        m.groupValue = scaled ? sizeText(int(scaled->width()), int(scaled->height())) : QStringLiteral("0x0");
    if (original) {
        // The original size and its label are filled in whether or not the peer lists that size;
        // originalEntry is set only if it does.
        const int ow = in.display->originalWidth, oh = in.display->originalHeight;
        for (const Resolution &r : in.resolutions)
            if (r.width == ow && r.height == oh)
                m.originalEntry = true;
        m.originalW = ow;
        m.originalH = oh;
        m.originalLabel = sizeText(ow, oh);
    }
    m.fitEntry = fit;
    m.customEntry = virt;
    m.divider = original || fit || virt;
    for (const Resolution &r : in.resolutions)
        m.listed << sizeText(r.width, r.height);
    return m;
}

// Reads back the text that sizeText() writes: "1280x720" splits into two numbers. The "0x0" group
// value of a display without a rectangle yields none, as does an empty custom field.
std::optional<Resolution> resolutionOfChoice(const QString &value, const QString &customW, const QString &customH)
{
    std::optional<int> w, h;
    if (value == QLatin1String("custom")) {
        w = digits(customW);
        h = digits(customH);
    } else {
        const QStringList parts = value.split(QLatin1Char('x'));
        if (parts.size() == 2) {
            w = digits(parts[0]);
            h = digits(parts[1]);
        }
    }
    // A side of 0 is no size a display can take.
    if (!w || !h || *w <= 0 || *h <= 0)
        return std::nullopt;
    return Resolution {*w, *h};
}

// On Wayland the size comes from the Qt screen of `w`, or the primary one without a widget;
// elsewhere it comes from the main display's JSON. If the Wayland query throws, the JSON way is
// used.
std::optional<Resolution> readLocalResolution(QWidget *w)
{
    bool wayland = false;
    try {
        wayland = bind().mainCurrentIsWayland();
    } catch (const std::exception &) {
    }
    if (wayland) {
        QScreen *s = w ? w->screen() : QGuiApplication::primaryScreen();
        if (!s)
            return std::nullopt;
        return Resolution {int(s->geometry().width()), int(s->geometry().height())};
    }
    QString text;
    try {
        text = bind().mainGetMainDisplay();
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (text.isEmpty())
        return std::nullopt;
    const Json j = Json::parse(text.toStdString(), nullptr, false);
    // Both keys are checked before they are read, because indexing a const JSON object with a
    // missing key is undefined.
    if (!j.is_object() || !j.contains("w") || !j.contains("h") || !j["w"].is_number_integer() ||
        !j["h"].is_number_integer()) {
        qCWarning(lcScaleControls).noquote() << "Failed to decode " + text + ", not an object with w and h";
        return std::nullopt;
    }
    // Read as 64-bit and range-checked before narrowing, so a value such as 3000000000 is refused
    // and does not wrap in an int.
    const auto wv = j["w"].get<int64_t>(), hv = j["h"].get<int64_t>();
    if (wv < 0 || hv < 0 || wv > 100000 || hv > 100000)
        return std::nullopt;
    return Resolution {int(wv), int(hv)};
}

// Returns at once and does the work in a coroutine. With all displays selected (-1) there is no
// single display to change. The shared pointer kept in the coroutine frame holds the adjustor
// alive through the waits, as its methods use their members after suspending.
void changeResolution(FFI *ffi, int width, int height, std::shared_ptr<ScreenAdjustor> adjustor, QWidget *view)
{
    if (!ffi || ffi->ffiModel.pi.currentDisplay == -1)
        return;
    [](QPointer<FFI> f, int w, int h, std::shared_ptr<ScreenAdjustor> adj, QPointer<QWidget> view) -> QCoro::Task<void> {
        try {
            co_await bind().sessionChangeResolution(f->sessionId.value_or(QUuid()), f->ffiModel.pi.currentDisplay, w, h);
            QTimer t;
            t.setSingleShot(true);
            // Gives the peer three seconds to switch and report its new size. The timer is started
            // before it is awaited, as QCoro does not wait on an inactive one.
            t.start(3000);
            co_await t;
            if (!f || !f->ffiModel.rect)
                co_return;
            // The window follows only if the display now has the requested size; after a refused
            // or changed size it stays as it is.
            if (int(f->ffiModel.rect->width()) != w || int(f->ffiModel.rect->height()) != h || !adj)
                co_return;
            if (co_await adj->isWindowCanBeAdjusted())
                co_await adj->doAdjustWindow(view);
        } catch (const std::exception &e) {
            qCWarning(lcScaleControls).noquote() << "Failed to change the resolution: " + QString::fromUtf8(e.what());
        }
    }(ffi, width, height, std::move(adjustor), QPointer<QWidget>(view));
}

} // namespace vm
