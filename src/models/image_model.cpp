#include "models/image_model.h"

#include "models/ffi.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(lcImageModel, "velmoran.image_model")

namespace vm {

bool convertRgbaFrame(QByteArrayView bytes, int width, int height, QImage &target)
{
    if (width <= 0 || height <= 0 || uint64_t(bytes.size()) != uint64_t(width) * uint64_t(height) * 4)
        return false;
    if (target.width() != width || target.height() != height || target.format() != QImage::Format_RGB32)
        target = QImage(width, height, QImage::Format_RGB32);
    if (target.isNull())
        return false;
    // Qt's native 32-bit layout is 0xffRRGGBB in a word, which is RGBA read as a little-endian
    // word with R and B swapped; frames are opaque desktop pictures. Four words at a time in
    // vector registers (the plain loop stays scalar at -O2 and is four times slower at 4K).
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "frames are read as little-endian words");
    typedef uint32_t Words __attribute__((vector_size(16)));
    const auto swap = [](auto v) { return 0xFF000000u | (v & 0x0000FF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu); };
    const uint8_t *src = reinterpret_cast<const uint8_t *>(bytes.data());
    const size_t rowBytes = size_t(width) * 4;
    constexpr int lanes = int(sizeof(Words) / 4);
    for (int y = 0; y < height; ++y) {
        auto *dst = reinterpret_cast<uint8_t *>(target.scanLine(y));
        const uint8_t *row = src + size_t(y) * rowBytes;
        int x = 0;
        for (; x + lanes <= width; x += lanes) {
            Words v;
            std::memcpy(&v, row + size_t(x) * 4, sizeof v);
            v = swap(v);
            std::memcpy(dst + size_t(x) * 4, &v, sizeof v);
        }
        for (; x < width; ++x) {
            uint32_t v;
            std::memcpy(&v, row + size_t(x) * 4, 4);
            v = swap(v);
            std::memcpy(dst + size_t(x) * 4, &v, 4);
        }
    }
    return true;
}

ImageModel::ImageModel(FFI *parent) : _parent(parent)
{
    if (parent)
        sessionId = parent->sessionId;
}

QCoro::Task<void> ImageModel::onRgba(int display, QByteArrayView bytes)
{
    QPointer<FFI> bundle = _parent;
    const QUuid sid = sessionId;
    // The release goes through the bundle's frame access, copied now: it must happen even when
    // the bundle is gone by the time the decoding ends.
    const FrameAccess access = bundle ? bundle->frames : FrameAccess::platform();
    try {
        co_await decodeAndUpdate(display, bytes);
    } catch (const std::exception &e) {
        qCDebug(lcImageModel).noquote() << QStringLiteral("onRgba error: ") + QString::fromUtf8(e.what());
    }
    access.nextRgba(sid, display);
}

QCoro::Task<void> ImageModel::decodeAndUpdate(int display, QByteArrayView bytes)
{
    QPointer<ImageModel> self(this);
    const std::optional<QString> peerBefore = _parent ? std::optional<QString>(_parent->id) : std::nullopt;
    int width = 0, height = 0;
    if (_parent)
        if (const auto r = _parent->ffiModel.pi.getDisplayRect(display)) {
            width = int(r->right() - r->left());
            height = int(r->bottom() - r->top());
        }
    QImage &buffer = _buffers[_nextBuffer];
    if (!convertRgbaFrame(bytes, width, height, buffer)) {
        // Keep showing the last good frame; a bad one must not restart the view's set-up.
        // The first rejection is told; then at most one line every few seconds with the count,
        // however many frames a peer with a wrong display size sends.
        ++_rejectedFrames;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (_rejectedFrames == 1 || now - _lastRejectLog >= kRejectLogIntervalMs) {
            qCWarning(lcImageModel).noquote() << QStringLiteral("frame of display %1 rejected: %2 bytes for %3x%4%5")
                                                     .arg(display)
                                                     .arg(bytes.size())
                                                     .arg(width)
                                                     .arg(height)
                                                     .arg(_rejectedFrames > 1
                                                              ? QStringLiteral(" (%1 rejected so far)").arg(_rejectedFrames)
                                                              : QString());
            _lastRejectLog = now;
        }
        co_return;
    }
    const std::optional<QString> peerNow = _parent ? std::optional<QString>(_parent->id) : std::nullopt;
    if (peerNow != peerBefore || !peerNow)
        co_return;
    _nextBuffer ^= 1;
    co_await update(buffer);
    (void)self;
}

QCoro::Task<void> ImageModel::update(std::optional<QImage> next)
{
    QPointer<ImageModel> self(this);
    if (!image && next) {
        QPointer<FFI> bundle = _parent;
        if (bundle)
            co_await bundle->canvasModel.updateViewStyle(true);
        if (bundle)
            co_await bundle->canvasModel.updateScrollStyle();
        if (bundle)
            co_await bundle->canvasModel.initializeEdgeScrollEdgeThickness();
        if (bundle) {
            const auto r = bundle->ffiModel.displaysRect();
            co_await bundle->cursorModel.updateDisplayOrigin(r ? r->left() : 0, r ? r->top() : 0);
        }
        if (!self)
            co_return;
    }
    image = std::move(next);
    if (image)
        emit changed();
}

void ImageModel::disposeImage() { image.reset(); }

void ImageModel::setUseTextureRender(bool on)
{
    useTextureRender = on;
    emit changed();
}

void ImageModel::updateUserTextureRender()
{
    const bool v = platformFFI().hasBind() && bind().mainGetUseTextureRender();
    if (v != useTextureRender) {
        useTextureRender = v;
        emit changed();
    }
}

} // namespace vm
