// The last decoded frame of a connection.
#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vm {

class FFI;

/// A frame read in place from the core's buffer: released to the core exactly once, by
/// `release` or when the hold goes (moved-from holds release nothing).
class FrameHold {
public:
    FrameHold() = default;
    FrameHold(std::function<void()> release, int display) : _release(std::move(release)), _display(display) {}
    FrameHold(FrameHold &&o) noexcept : _release(std::exchange(o._release, nullptr)), _display(o._display) {}
    FrameHold &operator=(FrameHold &&o) noexcept
    {
        if (this != &o) {
            release();
            _release = std::exchange(o._release, nullptr);
            _display = o._display;
        }
        return *this;
    }
    FrameHold(const FrameHold &) = delete;
    FrameHold &operator=(const FrameHold &) = delete;
    ~FrameHold() { release(); }

    bool held() const { return bool(_release); }
    int display() const { return _display; }
    void release()
    {
        if (auto r = std::exchange(_release, nullptr))
            r();
    }

private:
    std::function<void()> _release;
    int _display = 0;
};

/// RGBA bytes (rows packed) into `target` in the native 32-bit painting format, reusing its
/// buffer when the size matches. False, leaving `target` alone, unless `bytes` holds exactly
/// width × height × 4 bytes of a positive size.
bool convertRgbaFrame(QByteArrayView bytes, int width, int height, QImage &target);

/// The frame bytes as an image without copying them: RGBA, rows packed. Null unless `bytes`
/// holds exactly width × height × 4 bytes of a positive size.
QImage rgbaFrameView(QByteArrayView bytes, int width, int height);

class ImageModel : public QObject {
    Q_OBJECT
public:
    explicit ImageModel(FFI *parent = nullptr);
    ~ImageModel() override;

    /// The picture shown. While a frame is held it is an image over the core's buffer (no
    /// copy). Once a view's surface has taken the frame and it went back, a null image: the
    /// picture lives on that surface (of `pictureSize()`). With no view at all, the model's own
    /// copy of the last frame.
    std::optional<QImage> image;
    /// The size of the picture shown (empty when there is none).
    QSize pictureSize() const;
    QUuid sessionId;
    bool useTextureRender = false;
    std::vector<std::function<void(const QString &peerId)>> callbacksOnFirstImage;

    /// Shows one frame of the core's buffer. The frame is released once a surface has taken it
    /// (`frameShown`), or at once when it is not shown; exactly once in every case.
    QCoro::Task<void> onRgba(int display, QByteArrayView bytes);
    /// The frame's image over `bytes` (no copy), handed to `update` with the frame's hold.
    QCoro::Task<void> decodeAndUpdate(int display, QByteArrayView bytes, FrameHold hold = {});
    QCoro::Task<void> update(std::optional<QImage> next, FrameHold hold = {});
    void disposeImage();
    void setUseTextureRender(bool on);
    void updateUserTextureRender();
    /// Drops the current frame without notifying observers (leaving the all-displays view).
    void clearImageSilently();
    bool hasImage() const { return image.has_value(); }

    /// A view that will show the frame just notified says so while handling `changed`; it then
    /// takes the frame into its surface (`frameShown`) once that is on screen. A frame nobody
    /// claims (its tab hidden, its window not on screen) is released at once: the surface keeps
    /// the last picture seen, marked out of date.
    void claimPaint() { _claimed = true; }
    /// Whether frames went by unseen since the picture was last shown.
    bool outOfDate() const { return !_unseen.empty(); }
    /// A view shows the picture again: when frames went by unseen, the core is asked once to
    /// send each such display's picture again.
    void refreshIfOutOfDate();
    /// A view's surface has taken the held frame: it goes back to the core at once, uncopied.
    /// Nothing when no frame is held.
    void frameShown();
    /// Whether `image` is still the core's buffer (the frame not released yet).
    bool holdsFrame() const { return _hold.held(); }
    /// How long a claimed frame may wait for its surface before it is released unseen (a
    /// surface that does not come on screen takes nothing).
    static constexpr int kPaintWaitMs = 100;

    /// Whether the last frame was rejected because the core gives its display no size (0 x 0):
    /// the picture stays the last good one until a frame fits again.
    bool framesWithoutSize() const { return _framesWithoutSize; }

signals:
    void changed();
    void framesWithoutSizeChanged(bool on);

private:
    void setFramesWithoutSize(bool on);
    /// No view at all: the model copies the held frame into its own buffer, shows that, and
    /// releases the frame.
    void keepCopyAndRelease();
    /// Releases the held frame unseen: the view's surface keeps the last picture it took.
    void releaseUnseen();
    void paintWaitOver();
    void seen();

    QPointer<FFI> _parent;
    FrameHold _hold;
    bool _claimed = false;
    QTimer _paintWait;
    // With no view at all: the copy of the last frame, one buffer reused.
    QImage _copy;
    // The size of the last frame a surface took.
    QSize _shownSize;
    // Displays whose frames went back unseen since the last paint, and whether their refresh
    // was asked for already.
    std::map<int, bool> _unseen;
    // Rejected frames: counted, and logged at most once every kRejectLogIntervalMs.
    static constexpr qint64 kRejectLogIntervalMs = 5000;
    qint64 _rejectedFrames = 0;
    qint64 _lastRejectLog = 0;
    bool _framesWithoutSize = false;
};

} // namespace vm
