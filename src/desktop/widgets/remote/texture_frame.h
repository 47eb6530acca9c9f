// Reading a display texture that the core writes on its own thread: the core's spin flag held
// for as long as the pixels are read, and the shape it wrote checked against the room we gave.
#pragma once

#include "bridge/velmoran_core_abi.h"

#include <QImage>

namespace vm {

/// Holds a texture's spin flag while it lives; `image()` views the frame in the texture (no
/// copy), null when the core's numbers do not fit the texture's room.
class LockedTexture {
public:
    explicit LockedTexture(VmPixelbufferTexture *t);
    ~LockedTexture();
    LockedTexture(const LockedTexture &) = delete;
    LockedTexture &operator=(const LockedTexture &) = delete;

    const QImage &image() const { return _image; }

private:
    VmPixelbufferTexture *_t;
    QImage _image;
};

/// The texture's frame as a view of its own pixels, or null: a texture with no data, a side
/// that is not positive or above `maxSide`, a length past the room or short of the shape.
QImage textureFrameView(const VmPixelbufferTexture &t, int maxSide);

} // namespace vm
