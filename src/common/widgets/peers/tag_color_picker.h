// The colour picker of an address-book tag: swatches of primary colours or a hue/saturation
// wheel with a value bar, in a dialog with "Cancel" and "OK".
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <vector>

class QPushButton;
class QSlider;
class QStackedWidget;

namespace vm {

/// The swatches of the "Primary Color" page, in the order shown.
const std::vector<QColor> &tagColorSwatches();

/// A hue and saturation wheel at one value: the hue turns counter-clockwise from the right
/// (red), the saturation grows from white in the centre to the full colour at the rim. A press
/// or a drag inside the wheel picks the colour drawn under the pointer.
class HsvColorWheel : public QWidget {
    Q_OBJECT
public:
    explicit HsvColorWheel(QWidget *parent = nullptr);
    /// Hue 0..359, saturation and value 0..255.
    void setHsv(int hue, int saturation, int value);
    int hue() const { return _hue; }
    int saturation() const { return _saturation; }
    int value() const { return _value; }
    /// Where the wheel shows a hue and saturation (the centre of the marker).
    QPointF pointOf(int hue, int saturation) const;
    QSize sizeHint() const override { return {200, 200}; }

signals:
    /// A press or drag picked this hue and saturation.
    void picked(int hue, int saturation);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QPointF centre() const;
    double radius() const;
    /// Hue and saturation at a point; false outside the wheel (a drag clamps to the rim).
    bool hsAt(QPointF p, bool clampToRim, int &hue, int &saturation) const;
    void render();
    int _hue = 0, _saturation = 0, _value = 255;
    QImage _image;
    int _imageValue = -1;
    bool _dragging = false;
};

/// The picker's body: a switch between the pages "Primary Color" (swatches) and "HSV Color"
/// (wheel and value bar) over the colour picked so far. It opens on the swatches when the start
/// colour is one of them, else on the wheel.
class TagColorPicker : public QWidget {
    Q_OBJECT
public:
    enum class Page { primary, hsv };
    explicit TagColorPicker(QColor start, QWidget *parent = nullptr);
    /// The colour picked so far (the start colour until something is picked), as RGB.
    QColor color() const { return _color; }
    Page page() const { return _page; }
    void showPage(Page page);
    HsvColorWheel *wheel() const { return _wheel; }
    QSlider *valueBar() const { return _valueBar; }

signals:
    void colorChanged(QColor color);

private:
    void take(QColor c);
    void updateMarks();
    QColor _color;
    Page _page = Page::primary;
    QStackedWidget *_pages = nullptr;
    QPushButton *_primaryButton = nullptr;
    QPushButton *_hsvButton = nullptr;
    HsvColorWheel *_wheel = nullptr;
    QSlider *_valueBar = nullptr;
    QWidget *_preview = nullptr;
    std::vector<QPushButton *> _swatches;
};

/// The picker in a dialog of the global dialog manager, starting at `start`: the colour picked
/// when "OK" closes it; `start` after "Cancel", Esc, or when no dialog can be shown.
QCoro::Task<QColor> pickTagColor(QColor start);

} // namespace vm
