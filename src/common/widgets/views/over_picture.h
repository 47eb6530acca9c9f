// What lies over a remote picture. The picture has a native window of its own, and X11 without a
// compositor cannot blend a translucent widget over a native window: what floats over the picture
// becomes a native window above it (rounded corners cut by a window mask, shadows dropped there),
// and a darkening layer over the whole page is laid over the picture by its surface instead.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRegion>

#include <vector>

class QWidget;

namespace vm {

/// Whether `w`'s window shows a remote picture in a native window of its own.
bool windowShowsPicture(const QWidget *w);

/// Makes `w` a native window of its own, above the picture's, its corners rounded by `radius`
/// through a window mask kept to its size.
void floatOverPicture(QWidget *w, double radius = 0);

/// The rectangle `r` without what rounded corners of `radius` leave out.
QRegion roundedRegion(const QRect &r, double radius);

/// The darkening layers over pages: a picture under one shows its colour laid over it.
class PictureTints : public QObject {
    Q_OBJECT
public:
    static PictureTints &instance();
    /// `layer` darkens what lies under it with `colour` while it is shown; transparent: no more.
    void set(QWidget *layer, QColor colour);
    /// The colour laid over `picture` (a widget of the page) by the shown layers of its window
    /// that cover it, composed in the order they were set; transparent when none.
    QColor over(const QWidget *picture) const;

signals:
    void changed();

private:
    struct Layer {
        QPointer<QWidget> widget;
        QColor colour;
    };
    std::vector<Layer> _layers;
};

} // namespace vm
