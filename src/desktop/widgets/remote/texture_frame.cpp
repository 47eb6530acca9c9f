#include "desktop/widgets/remote/texture_frame.h"

#include "models/session/ffi.h"

namespace vm {

QImage textureFrameView(const VmPixelbufferTexture &t, int maxSide)
{
    // The shape is the core's word: read only inside the room this window gave the texture.
    const bool sane = t.data && t.width > 0 && t.height > 0 && t.width <= maxSide && t.height <= maxSide &&
                      t.len <= t.capacity && t.len >= uint64_t(t.width) * uint64_t(t.height) * 4;
    if (!sane)
        return {};
    return QImage(t.data, t.width, t.height, qsizetype(t.width) * 4, QImage::Format_RGBA8888);
}

LockedTexture::LockedTexture(VmPixelbufferTexture *t) : _t(t)
{
    // The core writes the buffer under its spin flag; a write is one frame's copy, short.
    while (__atomic_exchange_n(&_t->lock, 1, __ATOMIC_ACQUIRE))
        ;
    _image = textureFrameView(*_t, PixelbufferTextureFacility::kMaxSide);
}

LockedTexture::~LockedTexture()
{
    _image = QImage();
    __atomic_store_n(&_t->lock, 0, __ATOMIC_RELEASE);
}

} // namespace vm
