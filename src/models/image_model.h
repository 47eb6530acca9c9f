// The last decoded frame of a connection.
#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace vm {

class FFI;

/// RGBA bytes (rows packed) into `target` in the native 32-bit painting format, reusing its
/// buffer when the size matches. False, leaving `target` alone, unless `bytes` holds exactly
/// width × height × 4 bytes of a positive size.
bool convertRgbaFrame(QByteArrayView bytes, int width, int height, QImage &target);

class ImageModel : public QObject {
    Q_OBJECT
public:
    explicit ImageModel(FFI *parent = nullptr);

    std::optional<QImage> image;
    QUuid sessionId;
    bool useTextureRender = false;
    std::vector<std::function<void(const QString &peerId)>> callbacksOnFirstImage;

    QCoro::Task<void> onRgba(int display, QByteArrayView bytes);
    QCoro::Task<void> decodeAndUpdate(int display, QByteArrayView bytes);
    QCoro::Task<void> update(std::optional<QImage> next);
    void disposeImage();
    void setUseTextureRender(bool on);
    void updateUserTextureRender();
    /// Drops the current frame without notifying observers (leaving the all-displays view).
    void clearImageSilently() { image.reset(); }
    bool hasImage() const { return image.has_value(); }

signals:
    void changed();

private:
    QPointer<FFI> _parent;
    // Two frame stores used in turn: the one not shown is free to be overwritten in place.
    QImage _buffers[2];
    int _nextBuffer = 0;
    // Rejected frames: counted, and logged at most once every kRejectLogIntervalMs.
    static constexpr qint64 kRejectLogIntervalMs = 5000;
    qint64 _rejectedFrames = 0;
    qint64 _lastRejectLog = 0;
};

} // namespace vm
