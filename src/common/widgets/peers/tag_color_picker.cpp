/*
 * Lets the user choose a colour from fixed swatches or from a hue and saturation wheel with a
 * value slider, and wraps that choice in an awaitable dialog. Swatch clicks, wheel picks and
 * slider moves all end in TagColorPicker::take, which stores the colour, refreshes the marks and
 * the preview, and signals the change. The wheel maps pixels to colours with one function for both
 * painting and picking, and caches its disc as an image for the current size and value. The dialog
 * reads the picker's colour when OK is pressed; otherwise the caller gets its start colour back.
 */
#include "common/widgets/peers/tag_color_picker.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

Q_LOGGING_CATEGORY(lcTagColor, "velmoran.tagcolor")

namespace vm {

const std::vector<QColor> &tagColorSwatches()
{
    // Eighteen hues a twentieth of the circle apart, then two greys.
    static const std::vector<QColor> swatches = [] {
        std::vector<QColor> out;
        // The hues run 0, 20, up to 340; with the two greys that makes twenty swatches, which fill
        // four rows of five in the picker.
        for (int hue = 0; hue < 360; hue += 20)
            out.push_back(QColor::fromHsv(hue, 210, 230).toRgb());
        out.push_back(QColor(0x80, 0x80, 0x80));
        out.push_back(QColor(0x33, 0x33, 0x33));
        return out;
    }();
    return swatches;
}

// ---- the wheel ----

HsvColorWheel::HsvColorWheel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hsvWheel"));
    setMinimumSize(160, 160);
    setCursor(Qt::CrossCursor);
}

// Moves the marker without emitting picked, so the picker can set the wheel from the slider
// without a signal coming back. Out-of-range input is clamped, not wrapped: a hue of 360 becomes
// 359.
void HsvColorWheel::setHsv(int hue, int saturation, int value)
{
    _hue = std::clamp(hue, 0, 359);
    _saturation = std::clamp(saturation, 0, 255);
    _value = std::clamp(value, 0, 255);
    update();
}

QPointF HsvColorWheel::centre() const { return QPointF(width() / 2.0, height() / 2.0); }

// The margin of 2 keeps the disc off the widget's edge, and the floor of 1 keeps the division in
// hsAt valid for a tiny widget. A 200 by 200 wheel has a radius of 98.
double HsvColorWheel::radius() const { return std::max(1.0, std::min(width(), height()) / 2.0 - 2); }

bool HsvColorWheel::hsAt(QPointF p, bool clampToRim, int &hue, int &saturation) const
{
    // Judged at the centre of the pixel, so what is painted at a pixel is what a press there picks.
    const QPointF c = centre();
    const double dx = std::floor(p.x()) + 0.5 - c.x();
    const double dy = std::floor(p.y()) + 0.5 - c.y();
    double dist = std::hypot(dx, dy);
    const double r = radius();
    if (dist > r) {
        if (!clampToRim)
            return false;
        dist = r;
    }
    // Screen y runs down; the hue turns counter-clockwise as seen.
    double angle = std::atan2(-dy, dx) * 180.0 / std::numbers::pi;
    if (angle < 0)
        angle += 360.0;
    // Angles from 359.5 up round to 360, which the remainder brings back to 0, the same red.
    hue = int(std::lround(angle)) % 360;
    saturation = std::clamp(int(std::lround(dist / r * 255.0)), 0, 255);
    return true;
}

// The inverse of hsAt, used to place the marker; y is subtracted because screen y runs down. On a
// 200 by 200 wheel, hue 90 at saturation 255 lands at (100, 2), straight above the centre.
QPointF HsvColorWheel::pointOf(int hue, int saturation) const
{
    const double a = hue * std::numbers::pi / 180.0;
    const double d = saturation / 255.0 * radius();
    const QPointF c = centre();
    return QPointF(c.x() + d * std::cos(a), c.y() - d * std::sin(a));
}

void HsvColorWheel::render()
{
    _image = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    _image.fill(Qt::transparent);
    for (int y = 0; y < _image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(_image.scanLine(y));
        for (int x = 0; x < _image.width(); ++x) {
            int h = 0, s = 0;
            // Pixels outside the disc keep the transparent fill. The colours written are opaque,
            // so their plain and premultiplied forms are the same and can be stored directly.
            if (hsAt(QPointF(x, y), false, h, s))
                line[x] = QColor::fromHsv(h, s, _value).rgba();
        }
    }
    _imageValue = _value;
}

// setHsv keeps the value within 0 to 255, so -1 matches none and forces the next paint to render
// again.
void HsvColorWheel::resizeEvent(QResizeEvent *) { _imageValue = -1; }

void HsvColorWheel::paintEvent(QPaintEvent *)
{
    // Hue and saturation only move the marker; the costly per-pixel render is repeated just for a
    // new value or size.
    if (_imageValue != _value || _image.size() != size())
        render();
    QPainter p(this);
    p.drawImage(0, 0, _image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF m = pointOf(_hue, _saturation);
    p.setBrush(Qt::NoBrush);
    // The thin black ring surrounds the white one, so the marker shows up on both light and dark
    // colours.
    p.setPen(QPen(Qt::black, 1));
    p.drawEllipse(m, 7, 7);
    p.setPen(QPen(Qt::white, 2));
    p.drawEllipse(m, 5.5, 5.5);
}

void HsvColorWheel::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    int h = 0, s = 0;
    // A press in a corner outside the disc picks nothing and starts no drag.
    if (!hsAt(e->position(), false, h, s))
        return;
    _dragging = true;
    setHsv(h, s, _value);
    emit picked(h, s);
}

void HsvColorWheel::mouseMoveEvent(QMouseEvent *e)
{
    if (!_dragging || !(e->buttons() & Qt::LeftButton)) {
        _dragging = false;
        return;
    }
    int h = 0, s = 0;
    // During a drag the pointer may leave the disc: the hue then follows its direction at full
    // saturation. With clamping on, hsAt returns true for every position, so the result needs no
    // check.
    hsAt(e->position(), true, h, s);
    setHsv(h, s, _value);
    emit picked(h, s);
}

// ---- the picker ----

namespace {
QString swatchStyle(const QColor &c)
{
    // The corner radius of 16 is half the 32-pixel button size set by the picker, which makes the
    // swatch a circle.
    return QStringLiteral("QPushButton{background:%1;border:none;border-radius:16px;}"
                          "QPushButton:checked{border:3px solid %2;}")
        .arg(c.name(QColor::HexRgb), MyTheme::current().textColor.name(QColor::HexRgb));
}
QPushButton *textButton(const QString &key, const QString &objectName)
{
    auto *b = new QPushButton(translate(key));
    b->setObjectName(objectName);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:transparent;border:none;padding:6px 12px;}"
                                    "QPushButton:hover{background:%2;border-radius:4px;}")
                         .arg(MyTheme::current().accent.name(QColor::HexRgb), MyTheme::current().hoverColor.name(QColor::HexArgb)));
    return b;
}
} // namespace

TagColorPicker::TagColorPicker(QColor start, QWidget *parent) : QWidget(parent), _color(start.toRgb())
{
    setObjectName(QStringLiteral("tagColorPicker"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);

    auto *switchRow = new QHBoxLayout;
    switchRow->setSpacing(0);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    auto pageButton = [&](const char *key, const char *name) {
        auto *b = new QPushButton(translate(QString::fromLatin1(key)));
        b->setObjectName(QString::fromLatin1(name));
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton{padding:5px 12px;border:1px solid %1;background:transparent;color:%2;}"
                                        "QPushButton:checked{background:%1;color:white;}")
                             .arg(MyTheme::current().accent.name(QColor::HexRgb), MyTheme::current().textColor.name(QColor::HexRgb)));
        group->addButton(b);
        switchRow->addWidget(b);
        return b;
    };
    _primaryButton = pageButton("Primary Color", "pickerPage:primary");
    _hsvButton = pageButton("HSV Color", "pickerPage:hsv");
    switchRow->addStretch();
    col->addLayout(switchRow);

    _pages = new QStackedWidget;
    auto *swatchPage = new QWidget;
    auto *grid = new QGridLayout(swatchPage);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    const auto &swatches = tagColorSwatches();
    for (size_t i = 0; i < swatches.size(); ++i) {
        auto *s = new QPushButton;
        s->setObjectName(QStringLiteral("swatch:") + swatches[i].name(QColor::HexRgb));
        s->setCheckable(true);
        s->setFixedSize(32, 32);
        s->setCursor(Qt::PointingHandCursor);
        s->setStyleSheet(swatchStyle(swatches[i]));
        const QColor c = swatches[i];
        connect(s, &QPushButton::clicked, this, [this, c] { take(c); });
        // Five to a row: swatch 7 goes to row 1, column 2.
        grid->addWidget(s, int(i / 5), int(i % 5));
        _swatches.push_back(s);
    }
    // The first row below the swatches, row 4 for twenty of them, takes the spare height so the
    // grid stays packed at the top.
    grid->setRowStretch(int((swatches.size() + 4) / 5), 1);
    _pages->addWidget(swatchPage);

    auto *hsvPage = new QWidget;
    auto *hsvCol = new QVBoxLayout(hsvPage);
    hsvCol->setContentsMargins(0, 0, 0, 0);
    hsvCol->setSpacing(8);
    _wheel = new HsvColorWheel;
    _wheel->setFixedSize(200, 200);
    hsvCol->addWidget(_wheel, 0, Qt::AlignHCenter);
    _valueBar = new QSlider(Qt::Horizontal);
    _valueBar->setObjectName(QStringLiteral("valueBar"));
    _valueBar->setRange(0, 255);
    hsvCol->addWidget(_valueBar);
    _pages->addWidget(hsvPage);
    col->addWidget(_pages);

    _preview = new QWidget;
    _preview->setObjectName(QStringLiteral("pickedColor"));
    _preview->setFixedHeight(24);
    _preview->setAttribute(Qt::WA_StyledBackground);
    col->addWidget(_preview);

    // The wheel starts at the start colour; a grey has no hue of its own, so it sits at red's.
    _wheel->setHsv(std::max(0, _color.hsvHue()), _color.hsvSaturation(), _color.value());
    // Wheel and slider are set before their signals are connected, so opening the picker does not
    // emit colorChanged or replace the start colour with one rounded through HSV.
    _valueBar->setValue(_color.value());
    connect(_wheel, &HsvColorWheel::picked, this, [this](int h, int s) { take(QColor::fromHsv(h, s, _wheel->value())); });
    connect(_valueBar, &QSlider::valueChanged, this, [this](int v) {
        if (v == _wheel->value())
            return;
        // Hue and saturation come from the wheel, not from _color. At value 0 the colour is plain
        // black and has lost both, but the wheel still holds them, so sliding back up restores the
        // same tint.
        _wheel->setHsv(_wheel->hue(), _wheel->saturation(), v);
        take(QColor::fromHsv(_wheel->hue(), _wheel->saturation(), v));
    });
    connect(_primaryButton, &QPushButton::clicked, this, [this] { showPage(Page::primary); });
    connect(_hsvButton, &QPushButton::clicked, this, [this] { showPage(Page::hsv); });

    // rgb() leaves out alpha, so a translucent start colour with a swatch's red, green and blue
    // also opens on the swatch page.
    const bool isSwatch = std::any_of(swatches.begin(), swatches.end(), [&](const QColor &c) { return c.rgb() == _color.rgb(); });
    showPage(isSwatch ? Page::primary : Page::hsv);
    updateMarks();
}

void TagColorPicker::showPage(Page page)
{
    _page = page;
    // The indices follow the order in which the constructor added the pages: swatches first, then
    // the wheel.
    _pages->setCurrentIndex(page == Page::primary ? 0 : 1);
    _primaryButton->setChecked(page == Page::primary);
    _hsvButton->setChecked(page == Page::hsv);
}

void TagColorPicker::take(QColor c)
{
    // Kept as RGB: a colour compares equal only within one colour model.
    _color = c.toRgb();
    updateMarks();
    emit colorChanged(_color);
}

void TagColorPicker::updateMarks()
{
    const auto &swatches = tagColorSwatches();
    // _swatches was filled in the order of tagColorSwatches(), so one index serves both. Setting
    // every button also undoes the toggle a click makes by itself: clicking the chosen swatch
    // again leaves it marked.
    for (size_t i = 0; i < _swatches.size(); ++i)
        _swatches[i]->setChecked(swatches[i].rgb() == _color.rgb());
    _preview->setStyleSheet(QStringLiteral("QWidget#pickedColor{background:%1;border-radius:4px;}").arg(_color.name(QColor::HexArgb)));
}

// Completes with the chosen colour, or with start when the dialog is cancelled or fails, so a
// caller cannot tell a cancel from choosing the same colour again. The colour is taken by value
// because the coroutine still needs it after the dialog closes.
QCoro::Task<QColor> pickTagColor(QColor start)
{
    OverlayDialogManager::Builder<QColor> b = [start](std::function<void()>, OverlayDialogManager::Close<QColor> close, QWidget *) {
        auto *dlg = new CustomAlertDialog;
        dlg->setObjectName(QStringLiteral("tagColorDialog"));
        dlg->setTitle(dialogTitle(translate(QStringLiteral("Change Color"))));
        auto *picker = new TagColorPicker(start);
        dlg->setContent(picker, 360);
        auto *cancel = textButton(QStringLiteral("Cancel"), QStringLiteral("dialogCancel"));
        auto *ok = textButton(QStringLiteral("OK"), QStringLiteral("dialogOk"));
        QObject::connect(cancel, &QPushButton::clicked, dlg, [close] { close(std::nullopt); });
        QObject::connect(ok, &QPushButton::clicked, dlg, [close, picker] { close(picker->color()); });
        dlg->setActions({cancel, ok});
        dlg->onCancel = [close] { close(std::nullopt); };
        return static_cast<QWidget *>(dlg);
    };
    std::optional<QColor> picked;
    try {
        picked = co_await globalDialogManager().show<QColor>(b);
    } catch (const std::exception &e) {
        // A failure to show the dialog is only logged; picked stays empty and the result is the
        // same as for a cancel.
        qCDebug(lcTagColor).noquote() << "colour picker:" << e.what();
    }
    co_return picked ? *picked : start;
}

} // namespace vm
