// Options of one running outgoing connection: custom image quality and frame rate, trackpad
// speed, and the remote operating-system password and account.
#pragma once

#include <QCheckBox>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;

namespace vm {

class FFI;
class OverlayDialogManager;

/// What the dialog starts from: quality within 10..100 (10..2000 with the wider range) else 50,
/// frame rate within 5..120 else 30.
int initialCustomQuality(const std::optional<QList<int32_t>> &stored, bool wider);
int initialCustomFps(const std::optional<QString> &stored);

QCoro::Task<void> customImageQualityDialog(QUuid sessionId, QString peerId, FFI *ffi);
QCoro::Task<void> trackpadSpeedDialog(QUuid sessionId, FFI *ffi);
QCoro::Task<void> showSetOSPassword(QUuid sessionId, bool login, OverlayDialogManager *dialogManager,
                                    std::optional<QString> password, std::function<void()> onClose);
QCoro::Task<void> showSetOSAccount(QUuid sessionId, OverlayDialogManager *dialogManager);

} // namespace vm
