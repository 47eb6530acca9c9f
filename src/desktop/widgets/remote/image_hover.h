// Whether the pointer is over a remote picture, and the enter and leave that the input regions
// get when that changes.
#pragma once

#include <QPointF>

#include <functional>

namespace vm {

class ImageHover {
public:
    std::function<void(QPointF)> enter;
    std::function<void(QPointF)> leave;

    bool over() const { return _over; }
    /// The pointer is at `pos`, over the picture or not; true when that changed.
    bool moveTo(QPointF pos, bool overPicture);
    /// The pointer left the view: a leave at `pos` when it was over the picture.
    bool left(QPointF pos);

private:
    bool _over = false;
};

} // namespace vm
