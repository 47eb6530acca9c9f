// What lies over a remote picture. The picture has a native window of its own, and X11 without a
// compositor cannot blend a translucent widget over a native window: what floats over the picture
// and takes input becomes a native window above it (rounded corners cut by a window mask); what
// only shows through (a translucent panel, a shadow, a scroll bar) stays a plain widget whose
// look the picture's surface draws into itself where the two meet; and a darkening layer over
// the whole page is laid over the picture, and over the native windows under it, by their own
// paint.
#pragma once

#include <QColor>
#include <QImage>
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

/// Makes `w` (a plain widget over the picture, painted with the page as ever) show over the
/// picture too: the picture's surface draws its look, see-through parts blended, where they
/// meet, and again whenever it paints, moves, shows or hides. Input still reaches `w`.
void drawOverPicture(QWidget *w);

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

/// The widgets drawn over the pictures (drawOverPicture).
class PictureLayers : public QObject {
    Q_OBJECT
public:
    static PictureLayers &instance();
    void add(QWidget *w);
    /// Those shown in `picture`'s window that lie over it, lowest first.
    std::vector<QWidget *> over(const QWidget *picture) const;
    /// `w`'s look as it shows over a picture: premultiplied ARGB at its pixel ratio, transparent
    /// where it lets the picture through.
    static QImage look(QWidget *w);

    /// While `changed` is emitted: whether `w` painted since the last time (its look is new).
    bool painted(const QWidget *w) const;

signals:
    /// Some layer painted, moved, showed or hid (coalesced: once per turn of the event loop).
    void changed();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void watch(QWidget *w);
    void soon(QObject *from = nullptr, bool paint = false);
    std::vector<QPointer<QWidget>> _widgets;
    std::vector<const QWidget *> _painted;
    // Those that had painted when `changed` went out: what painted() answers while it is
    // handled (a layer that paints meanwhile, as a look rendered lays it out, is for the next).
    std::vector<const QWidget *> _reported;
    bool _pending = false;
    bool _rendering = false;
};

} // namespace vm
