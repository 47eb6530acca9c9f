/*
 * Gives the displays of a session pixel buffers that the core writes into, and tells the view
 * which texture id to show. A process-wide facility owns the buffers under keys and hands the core
 * the address of a header whose spin lock guards the pixels. Changing the current display creates,
 * resizes or removes textures; a frame event then selects the texture type and announces the
 * write. Teardown follows a fixed order: withdraw the address from the core, wait, then free the
 * memory.
 */
#include "models/session/texture_model.h"

#include "models/session/ffi.h"
#include "models/peers/peer_shared_state.h"
#include "utils/service_registry.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>
#include <utility>
#include <QTimer>

#include <qcoro/qcorotimer.h>

Q_LOGGING_CATEGORY(lcTexture, "velmoran.texture")

namespace vm {

namespace {
// Bytes for four-byte pixels: 1920 x 1080 needs 8,294,400 if kMaxSide allows it. Clamping turns a
// zero or negative side into 1, so the size is not zero, and the 64-bit sides keep the product
// from overflowing an int.
uint64_t roomFor(int width, int height)
{
    const auto side = [](int v) { return uint64_t(std::clamp(v, 1, PixelbufferTextureFacility::kMaxSide)); };
    return side(width) * side(height) * 4;
}
} // namespace

PixelbufferTextureFacility &PixelbufferTextureFacility::instance()
{
    static PixelbufferTextureFacility f;
    // Made after `f`, so it goes first at exit: the pixel buffers still open then are freed
    // (the map only owns their headers).
    static struct Freer {
        ~Freer()
        {
            while (!f._textures.empty())
                f.close(f._textures.begin()->first);
        }
    } freer;
    return f;
}

// Puts a generation number above the low 32 bits of the core's key, so that keys stay distinct
// when the core starts counting again. In generation g, core keys 5, 6 and then 1 become (g << 32)
// | 5, (g << 32) | 6 and ((g + 1) << 32) | 1. Negative keys pass through unchanged, for create()
// to refuse.
int64_t PixelbufferTextureFacility::keyForCoreKey(int64_t coreKey)
{
    if (coreKey < 0)
        return coreKey;
    // One core run hands out each key once, counting up.
    if (coreKey <= _lastCoreKey)
        ++_generation;
    _lastCoreKey = coreKey;
    return (_generation << 32) | (coreKey & 0xFFFFFFFF);
}

// Returns a fresh texture id, which is separate from the key, or -1 when the key is refused or the
// pixel memory cannot be had. The map is changed only on success.
int64_t PixelbufferTextureFacility::create(int64_t key, int width, int height)
{
    if (key < 0 || _textures.count(key)) {
        qCWarning(lcTexture).noquote() << QStringLiteral("pixel-buffer texture refused: key %1 %2")
                                              .arg(key)
                                              .arg(key < 0 ? QStringLiteral("is not valid")
                                                           : QStringLiteral("is still held by another texture"));
        return -1;
    }
    const uint64_t room = roomFor(width, height);
    auto t = std::make_unique<VmPixelbufferTexture>();
    *t = VmPixelbufferTexture {};
    t->capacity = room;
    t->data = new (std::nothrow) uint8_t[room];
    if (!t->data)
        return -1;
    _textures[key] = std::move(t);
    return _nextId++;
}

// Resizes the buffer behind an existing header, so the address the core holds stays valid.
// Starting from 1920 x 1080 (8,294,400 bytes), 1600 x 900 needs 5,760,000 and keeps the buffer,
// while 1280 x 720 needs 3,686,400, less than half, and gets a smaller one. False means an unknown
// key or failed allocation; the old buffer then stays in place.
bool PixelbufferTextureFacility::fit(int64_t key, int width, int height)
{
    const auto it = _textures.find(key);
    if (it == _textures.end())
        return false;
    VmPixelbufferTexture *t = it->second.get();
    const uint64_t room = roomFor(width, height);
    // Grown when too small, given back when far too large; else kept.
    if (room <= t->capacity && room >= t->capacity / 2)
        return true;
    // Allocated before the lock is taken, so a writer is held up just for the swap.
    auto *data = new (std::nothrow) uint8_t[room];
    if (!data)
        return false;
    while (__atomic_exchange_n(&t->lock, 1, __ATOMIC_ACQUIRE) != 0) {
    }
    uint8_t *old = t->data;
    t->data = data;
    t->capacity = room;
    // The new buffer holds no frame yet, so the old frame's dimensions and length must not
    // describe it.
    t->width = t->height = 0;
    t->len = 0;
    __atomic_store_n(&t->lock, 0, __ATOMIC_RELEASE);
    // Whoever takes the lock from here on sees the new pointer, so the old buffer can be freed
    // outside it.
    delete[] old;
    return true;
}

uint64_t PixelbufferTextureFacility::address(int64_t key) const
{
    const auto it = _textures.find(key);
    // The header is a separate heap object, so its address does not move when the map changes. 0
    // stands for an unknown key.
    return it == _textures.end() ? 0 : uint64_t(reinterpret_cast<uintptr_t>(it->second.get()));
}

VmPixelbufferTexture *PixelbufferTextureFacility::texture(int64_t key) const
{
    const auto it = _textures.find(key);
    return it == _textures.end() ? nullptr : it->second.get();
}

bool PixelbufferTextureFacility::close(int64_t key)
{
    const auto it = _textures.find(key);
    if (it == _textures.end())
        return false;
    // The core may be inside a write: wait for its spin lock before freeing.
    while (__atomic_exchange_n(&it->second->lock, 1, __ATOMIC_ACQUIRE) != 0) {
    }
    // The pixels go first, because erasing the entry frees the header that holds their pointer.
    delete[] it->second->data;
    _textures.erase(it);
    return true;
}

// Both ids are remembered, but the published one follows the current type. Storing the id of the
// other type therefore leaves the shown texture as it is until the type switches.
void TextureModel::Control::setRgbaTextureId(int64_t id)
{
    rgbaTextureId = id;
    textureId->setValue(isGpuTexture ? gpuTextureId : id);
}

void TextureModel::Control::setGpuTextureId(int64_t id)
{
    gpuTextureId = id;
    textureId->setValue(isGpuTexture ? id : rgbaTextureId);
}

void TextureModel::Control::setTextureType(bool gpu)
{
    isGpuTexture = gpu;
    textureId->setValue(gpu ? gpuTextureId : rgbaTextureId);
}

// Makes the buffer, publishes its id and then registers its address with the core. Without a
// bundle it stops after making the buffer.
void TextureModel::PixelbufferTexture::create(int d, const QUuid &sid, FFI *bundle)
{
    display = d;
    key = PixelbufferTextureFacility::instance().keyForCoreKey(bind().getNextTextureKey());
    sessionId = sid;
    // Used while the display's size is not known; updateCurrentDisplay() fits the buffer later.
    int w = 3840, h = 2160;
    if (bundle && d >= 0 && size_t(d) < bundle->ffiModel.pi.displays.size()) {
        const auto &disp = bundle->ffiModel.pi.displays[size_t(d)];
        // The larger of the current and original size, so that frames of either size have room.
        w = std::max(disp.width, disp.originalWidth);
        h = std::max(disp.height, disp.originalHeight);
    }
    const int64_t id = PixelbufferTextureFacility::instance().create(key, w, h);
    textureId = id;
    if (id == -1) {
        key = -1; // nothing of ours under it: the key is not this texture's to close
        return;
    }
    if (!bundle)
        return;
    bundle->textureModel.setRgbaTextureId(d, id);
    const uint64_t address = PixelbufferTextureFacility::instance().address(key);
    platformFFI().registerPixelbufferTexture(sid, d, address);
    qCDebug(lcTexture).noquote() << QStringLiteral("create pixelbuffer texture: peerId: %1 display:%2, textureId:%3, texturePtr:%4")
                                        .arg(bundle->id)
                                        .arg(d)
                                        .arg(id)
                                        .arg(address);
}

// The key stays valid during the wait, and the destroying flag keeps a second call, a resize and
// the model's destructor away from it. The caller must keep this object alive until the task ends.
QCoro::Task<void> TextureModel::PixelbufferTexture::destroy(bool unregister, QPointer<FFI> bundle)
{
    if (destroying || key == -1 || !sessionId)
        co_return;
    destroying = true;
    if (unregister) {
        // The core must stop writing before the memory goes.
        platformFFI().registerPixelbufferTexture(*sessionId, display, 0);
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(detachWaitMs);
        co_await timer;
    }
    PixelbufferTextureFacility::instance().close(key);
    key = -1;
    destroying = false;
    qCDebug(lcTexture).noquote() << QStringLiteral("destroy pixelbuffer texture: peerId: %1 display:%2, textureId:%3")
                                        .arg(bundle ? bundle->id : QString())
                                        .arg(display)
                                        .arg(textureId.value_or(-1));
}

void TextureModel::GpuTexture::create(int d, const QUuid &sid, FFI *)
{
    // No GPU texture facility on this platform: holders exist, nothing registers.
    if (!supported)
        return;
    sessionId = sid;
    display = d;
}

QCoro::Task<void> TextureModel::GpuTexture::destroy(bool, QPointer<FFI>)
{
    co_return;
}

TextureModel::Control &TextureModel::ensureControl(int display) { return controls[display]; }

// For -1 it prepares textures 0 to n-1, where n is the number of current displays, and removes
// none. For a single display it prepares that one and removes those of the others in the peer's
// list.
void TextureModel::updateCurrentDisplay(int display)
{
    if (!_parent)
        return;
    const auto &pi = _parent->ffiModel.pi;
    if (display == -1) {
        const int shown = int(pi.getCurDisplays().size());
        for (int i = 0; i < shown; ++i)
            _createTextures(i);
        return;
    }
    _createTextures(display);
    for (int i = 0; i < int(pi.displays.size()); ++i)
        if (i != display)
            _removeTextures(i);
}

void TextureModel::_createTextures(int i)
{
    if (!pixelbufferTextures.count(i)) {
        auto t = std::make_shared<PixelbufferTexture>();
        pixelbufferTextures[i] = t;
        // Also resizes what exists: a key of -1 means there is no buffer, and one being destroyed
        // must not be replaced under its disposal.
        t->create(i, _parent->sessionId, _parent);
    } else if (const auto &t = pixelbufferTextures[i]; t->key != -1 && !t->destroying) {
        // Made before the display's size was known, or the display changed size.
        const auto &displays = _parent->ffiModel.pi.displays;
        if (i >= 0 && size_t(i) < displays.size()) {
            const auto &disp = displays[size_t(i)];
            PixelbufferTextureFacility::instance().fit(t->key, std::max(disp.width, disp.originalWidth),
                                                       std::max(disp.height, disp.originalHeight));
        }
    }
    if (!gpuTextures.count(i)) {
        auto t = std::make_shared<GpuTexture>();
        // The test for a binding comes first, so bind() is not reached without one.
        t->supported = platformFFI().hasBind() && bind().mainHasGpuTextureRender();
        gpuTextures[i] = t;
        t->create(i, _parent->sessionId, _parent);
    }
}

namespace {
template <class T>
void destroyDetached(std::shared_ptr<T> t, QPointer<FFI> bundle)
{
    // The texture object lives until its destruction has finished.
    [](std::shared_ptr<T> t, QPointer<FFI> bundle) -> QCoro::Task<void> { co_await t->destroy(true, bundle); }(t, bundle);
}
} // namespace

// The entries leave the maps at once, so the display can get a new texture while the old one is
// still waiting to be freed. The old address is withdrawn before the task first suspends, so that
// withdrawal cannot undo a later registration.
void TextureModel::_removeTextures(int i)
{
    controls.erase(i);
    if (auto it = pixelbufferTextures.find(i); it != pixelbufferTextures.end()) {
        destroyDetached(it->second, QPointer<FFI>(_parent));
        pixelbufferTextures.erase(it);
    }
    if (auto it = gpuTextures.find(i); it != gpuTextures.end()) {
        destroyDetached(it->second, QPointer<FFI>(_parent));
        gpuTextures.erase(it);
    }
}

void TextureModel::setTextureType(int display, bool isGpuTexture) { _applyTextureType(display, isGpuTexture, true); }

void TextureModel::_applyTextureType(int display, bool isGpuTexture, bool log)
{
    if (log)
        qCDebug(lcTexture).noquote() << QStringLiteral("setTextureType: display=%1, isGpuTexture=%2").arg(display).arg(isGpuTexture);
    ensureControl(display).setTextureType(isGpuTexture);
    // Without multi-display sessions in the UI, the view may follow a current display other than
    // the frame's. A frame for display 0 while display 1 is current sets the type on both
    // controls.
    if (_parent && !_parent->ffiModel.pi.isSupportMultiUiSession) {
        if (auto state = Registry::tryFind<Rx<int>>(CurrentDisplayState::tag(_parent->id))) {
            const int current = state->value();
            if (current != display) {
                if (log)
                    qCDebug(lcTexture).noquote()
                        << QStringLiteral("setTextureType: currentDisplay=%1, isGpuTexture=%2").arg(current).arg(isGpuTexture);
                ensureControl(current).setTextureType(isGpuTexture);
            }
        }
    }
}

// Returns false for a GPU frame that cannot be shown, leaving the controls untouched; that refusal
// is logged once per display. Otherwise the type is applied before the write is announced, so
// listeners find the right id published.
bool TextureModel::onTextureFrame(int display, bool gpu, bool gpuSupported)
{
    // A texture item comes with every frame (60 a second): the first of a display is told, then
    // at most one line every few seconds with the count, so the log stays readable.
    FrameLog &fl = _frameLog[display];
    ++fl.frames;
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const bool first = fl.frames == 1;
    if (first || now - fl.lastLogMs >= kFrameLogIntervalMs) {
        fl.lastLogMs = now;
        qCInfo(lcTexture).noquote() << QStringLiteral("EventToUI_Texture display:%1, gpuTexture:%2%3")
                                           .arg(display)
                                           .arg(gpu ? QStringLiteral("true") : QStringLiteral("false"))
                                           .arg(first ? QString() : QStringLiteral(" (%1 texture frames)").arg(fl.frames));
    }
    if (gpu && !gpuSupported) {
        if (!std::exchange(fl.gpuRefusalTold, true))
            qCInfo(lcTexture) << "the gpuTexture is not supported.";
        return false;
    }
    const auto it = controls.find(display);
    // The type is logged when it changes; the same type again only repeats the frame's news.
    _applyTextureType(display, gpu, it == controls.end() || it->second.isGpuTexture != gpu);
    emit writes.written(display);
    return true;
}

// A destructor cannot await, so it withdraws and closes without the pause that destroy() makes.
TextureModel::~TextureModel()
{
    for (auto &[d, t] : pixelbufferTextures) {
        // One being destroyed is freed by its own disposal, which holds it.
        if (t->key == -1 || t->destroying)
            continue;
        if (t->sessionId) {
            // An exception leaving a destructor would end the program, and the remaining textures
            // must still be closed.
            try {
                platformFFI().registerPixelbufferTexture(*t->sessionId, t->display, 0);
            } catch (const std::exception &e) {
                qCWarning(lcTexture).noquote() << "Failed to withdraw a texture: " + QString::fromUtf8(e.what());
            }
        }
        // The core writes under the texture's lock, which closing waits for.
        PixelbufferTextureFacility::instance().close(t->key);
        // Another holder of this texture that calls destroy() later finds nothing left to close.
        t->key = -1;
    }
}

// Destroys the textures one after another, so three live pixel buffers take at least three times
// detachWaitMs. Those already being destroyed are passed over at once.
QCoro::Task<void> TextureModel::onRemotePageDispose(bool closeSession)
{
    QPointer<FFI> bundle(_parent);
    if (!bundle)
        co_return;
    // Withdrawn from the core first in every case: a moved tab's new window registers its own
    // textures, and the core must never write into memory that is freed here.
    auto pixel = pixelbufferTextures;
    auto gpu = gpuTextures;
    (void)closeSession;
    for (auto &[d, t] : pixel)
        co_await t->destroy(true, bundle);
    for (auto &[d, t] : gpu)
        co_await t->destroy(true, bundle);
}

} // namespace vm
