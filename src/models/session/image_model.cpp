#include "models/session/image_model.h"

#include "models/session/ffi.h"
#include "models/session/frame_decline.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <cstring>
#include <utility>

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

QImage rgbaFrameView(QByteArrayView bytes, int width, int height)
{
    if (width <= 0 || height <= 0 || uint64_t(bytes.size()) != uint64_t(width) * uint64_t(height) * 4)
        return {};
    // Read-only over the core's memory: nothing writes into it, and a copy made of it (a detach)
    // gets pixels of its own. Qt paints RGBA about as fast as a copy with Source composition, so
    // the frame goes from the core's buffer to the window in one pass.
    return QImage(reinterpret_cast<const uchar *>(bytes.data()), width, height, qsizetype(width) * 4,
                  QImage::Format_RGBA8888);
}

ImageModel::ImageModel(FFI *parent) : _parent(parent)
{
    if (parent)
        sessionId = parent->sessionId;
    _paintWait.setSingleShot(true);
    connect(&_paintWait, &QTimer::timeout, this, &ImageModel::paintWaitOver);
}

ImageModel::~ImageModel()
{
    // The picture may view the core's buffer: drop it before the frame goes back.
    image.reset();
    _hold.release();
}

QCoro::Task<void> ImageModel::onRgba(int display, QByteArrayView bytes)
{
    QPointer<FFI> bundle = _parent;
    const QUuid sid = sessionId;
    // The release goes through the bundle's frame access, copied now: it must happen even when
    // the bundle is gone by the time the frame is done with. The hold releases the frame when it
    // goes, wherever that is: here for a frame not shown (rejected, dropped, failed), in the
    // model once a frame shown has been painted or replaced.
    const FrameAccess access = bundle ? bundle->frames : FrameAccess::platform();
    FrameHold hold([access, sid, display] { access.nextRgba(sid, display); }, display);
    try {
        co_await decodeAndUpdate(display, bytes, std::move(hold));
    } catch (const std::exception &e) {
        qCDebug(lcImageModel).noquote() << QStringLiteral("onRgba error: ") + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> ImageModel::decodeAndUpdate(int display, QByteArrayView bytes, FrameHold hold)
{
    const std::optional<QString> peerBefore = _parent ? std::optional<QString>(_parent->id) : std::nullopt;
    int width = 0, height = 0;
    if (_parent)
        if (const auto r = _parent->ffiModel.pi.getDisplayRect(display)) {
            width = int(r->right() - r->left());
            height = int(r->bottom() - r->top());
        }
    QImage frame = rgbaFrameView(bytes, width, height);
    if (frame.isNull()) {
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
        setFramesWithoutSize(width <= 0 || height <= 0);
        co_return;
    }
    setFramesWithoutSize(false);
    const std::optional<QString> peerNow = _parent ? std::optional<QString>(_parent->id) : std::nullopt;
    if (peerNow != peerBefore || !peerNow)
        co_return;
    co_await update(std::move(frame), std::move(hold));
}

void ImageModel::setFramesWithoutSize(bool on)
{
    if (std::exchange(_framesWithoutSize, on) != on)
        emit framesWithoutSizeChanged(on);
}

QCoro::Task<void> ImageModel::update(std::optional<QImage> next, FrameHold hold)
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
        // The set-up waited on the core: a connection closed meanwhile took its frame buffers
        // with it, so the frame must not be read any more (the hold gives it back).
        if (!bundle || bundle->closed)
            co_return;
    }
    _paintWait.stop();
    // The picture shown until now goes first: a frame still held is not needed any more.
    image = std::move(next);
    _hold = std::move(hold);
    if (!image) {
        _copy = QImage();
        _shownSize = QSize();
        co_return;
    }
    _claimed = false;
    // Started first, so that the frame goes back even when a listener throws.
    if (_hold.held())
        _paintWait.start(kPaintWaitMs);
    (void)takeDeclinedFrame(*this); // a mark left by a notification that threw
    emit changed();
    const bool declined = takeDeclinedFrame(*this);
    if (!self || !_hold.held() || _claimed)
        co_return;
    if (declined)
        releaseUnseen();
    else
        keepCopyAndRelease();
}

namespace {
// The model whose notified frame a view declined; the notification runs on the model's thread.
thread_local const ImageModel *t_declined = nullptr;
} // namespace

void declineFrame(const ImageModel &model) { t_declined = &model; }

bool takeDeclinedFrame(const ImageModel &model)
{
    if (t_declined != &model)
        return false;
    t_declined = nullptr;
    return true;
}

QSize ImageModel::pictureSize() const
{
    if (!image)
        return {};
    return image->isNull() ? _shownSize : image->size();
}

void ImageModel::frameShown()
{
    _paintWait.stop();
    if (!_hold.held())
        return;
    seen();
    // The surface holds the picture now: the model keeps its size, not its pixels.
    _shownSize = image ? image->size() : QSize();
    _copy = QImage();
    image = QImage();
    _hold.release();
}

void ImageModel::paintWaitOver()
{
    // A claimed frame whose surface never came on screen goes back unseen; a frame that nobody
    // claimed (no view at all) is kept by the model.
    if (_claimed)
        releaseUnseen();
    else
        keepCopyAndRelease();
}

void ImageModel::seen() { _unseen.clear(); }

void ImageModel::releaseUnseen()
{
    _paintWait.stop();
    if (!_hold.held())
        return;
    // Nobody sees this frame: copying it would cost a full pass over the picture for nothing.
    // The last picture kept stands in until the window is seen again and asks for a new one.
    // Asked again even when a refresh was asked before: its frame may be this one, unseen too.
    _unseen[_hold.display()] = false;
    if (image && !image->isNull())
        _shownSize = image->size();
    image = _copy.isNull() ? std::optional<QImage>(QImage()) : std::optional<QImage>(_copy);
    _hold.release();
}

void ImageModel::refreshIfOutOfDate()
{
    if (_unseen.empty() || !_parent)
        return;
    const FrameAccess &access = _parent->frames;
    for (auto &[display, asked] : _unseen)
        if (!std::exchange(asked, true) && access.refresh)
            access.refresh(sessionId, display);
}

void ImageModel::keepCopyAndRelease()
{
    _paintWait.stop();
    if (!_hold.held())
        return;
    seen();
    if (image && !image->isNull()) {
        const QImage &frame = *image;
        if (_copy.size() != frame.size() || _copy.format() != frame.format())
            _copy = QImage(frame.size(), frame.format());
        // Not shared with the picture (that is the frame now), so this writes in place.
        if (!_copy.isNull() && _copy.sizeInBytes() == frame.sizeInBytes()) {
            std::memcpy(_copy.bits(), frame.constBits(), size_t(frame.sizeInBytes()));
            image = _copy;
        } else {
            image.reset(); // no memory for the copy: better no picture than one over freed memory
        }
    }
    _hold.release();
}

void ImageModel::disposeImage()
{
    _paintWait.stop();
    image.reset();
    _hold.release();
    _copy = QImage();
    _shownSize = QSize();
    _unseen.clear();
}

void ImageModel::clearImageSilently()
{
    _paintWait.stop();
    image.reset();
    _hold.release();
}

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
