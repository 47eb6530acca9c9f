// Per-display textures into which the core writes frames itself: a pixel buffer of ours
// (a VmPixelbufferTexture) and a GPU texture, with the control that says which one to show.
#pragma once

#include "bridge/velmoran_core_abi.h"
#include "utils/observable.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

namespace vm {

class FFI;

/// The pixel-buffer texture facility: textures by key, each a VmPixelbufferTexture that the
/// core fills under its spin lock.
class PixelbufferTextureFacility {
public:
    static PixelbufferTextureFacility &instance();
    /// The key under which this process keeps the texture the core numbered `coreKey`. The core
    /// numbers its keys from the start each time it starts again, while textures of pages from
    /// before the restart may still be open here: a key at or below the last one seen begins a
    /// new generation, so keys of a new core never collide with old ones.
    int64_t keyForCoreKey(int64_t coreKey);
    /// The largest side a texture takes.
    static constexpr int kMaxSide = 16384;
    /// A new texture under `key`, with room for a frame of width × height (each side at most
    /// kMaxSide; 3840 × 2160 while the display's size is not known); its id (-1 when there is none).
    int64_t create(int64_t key, int width = 3840, int height = 2160);
    /// Gives the key's texture room for a frame of width × height, taking the core's lock around
    /// the swap; false when there is no such texture or no memory (the old room is kept then).
    bool fit(int64_t key, int width, int height);
    /// The address of the key's VmPixelbufferTexture, 0 when there is none.
    uint64_t address(int64_t key) const;
    bool close(int64_t key);
    VmPixelbufferTexture *texture(int64_t key) const;
    size_t count() const { return _textures.size(); }

private:
    std::map<int64_t, std::unique_ptr<VmPixelbufferTexture>> _textures;
    int64_t _nextId = 1;
    int64_t _lastCoreKey = 0;
    int64_t _generation = 0;
};

/// Tells the views that the core wrote a display's texture (each write changes the picture
/// while the texture's id stays the same).
class TextureWrites : public QObject {
    Q_OBJECT
signals:
    void written(int display);
};

class TextureModel {
public:
    struct Control {
        Control() : textureId(std::make_shared<Rx<int64_t>>(-1)) {}
        std::shared_ptr<Rx<int64_t>> textureId;
        int64_t rgbaTextureId = -1;
        int64_t gpuTextureId = -1;
        bool isGpuTexture = false;
        void setRgbaTextureId(int64_t id);
        void setGpuTextureId(int64_t id);
        void setTextureType(bool gpu);
    };
    struct PixelbufferTexture {
        int64_t key = -1;
        int display = 0;
        std::optional<QUuid> sessionId;
        bool destroying = false;
        std::optional<int64_t> textureId;
        void create(int display, const QUuid &sessionId, FFI *bundle);
        QCoro::Task<void> destroy(bool unregister, QPointer<FFI> bundle);
    };
    struct GpuTexture {
        int64_t textureId = -1;
        std::optional<QUuid> sessionId;
        bool supported = false;
        bool destroying = false;
        int display = 0;
        void create(int display, const QUuid &sessionId, FFI *bundle);
        QCoro::Task<void> destroy(bool unregister, QPointer<FFI> bundle);
    };

    explicit TextureModel(FFI *parent = nullptr) : _parent(parent) {}
    /// Withdraws from the core and frees the textures no page disposal is freeing: nothing else
    /// can reach them once their bundle is gone.
    ~TextureModel();
    TextureModel(const TextureModel &) = delete;
    TextureModel &operator=(const TextureModel &) = delete;

    std::map<int, Control> controls;
    std::map<int, std::shared_ptr<PixelbufferTexture>> pixelbufferTextures;
    std::map<int, std::shared_ptr<GpuTexture>> gpuTextures;

    void updateCurrentDisplay(int display);
    Control &ensureControl(int display);
    void setRgbaTextureId(int display, int64_t id) { ensureControl(display).setRgbaTextureId(id); }
    void setGpuTextureId(int display, int64_t id) { ensureControl(display).setGpuTextureId(id); }
    void setTextureType(int display, bool isGpuTexture);
    /// The core's texture item: the display's texture holds a new frame. Sets the texture type
    /// and tells the views; false (logged) when it is a GPU frame and `gpuSupported` is false.
    /// The log says the first item of a display and then, at most every few seconds, the count.
    bool onTextureFrame(int display, bool gpu, bool gpuSupported);
    TextureWrites writes;
    QCoro::Task<void> onRemotePageDispose(bool closeSession);
    QCoro::Task<void> onViewCameraPageDispose(bool closeSession) { return onRemotePageDispose(closeSession); }

    /// The wait between withdrawing a texture from the core and freeing it (tests shorten it).
    static inline int detachWaitMs = 100;

private:
    void _createTextures(int display);
    void _removeTextures(int display);
    void _applyTextureType(int display, bool isGpuTexture, bool log);
    QPointer<FFI> _parent;
    struct FrameLog {
        int64_t frames = 0;
        int64_t lastLogMs = 0;
        bool gpuRefusalTold = false;
    };
    std::map<int, FrameLog> _frameLog;
    static constexpr int64_t kFrameLogIntervalMs = 10000;
};

} // namespace vm
