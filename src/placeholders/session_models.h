// Stand-ins for the connection model's pieces that the shell reads (display, frame image,
// cursor, canvas). Replaced by the remote session model.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace vm {

struct PeerInfo {
    int currentDisplay = 0;
    int displayCount = 0;
};

class FfiModel : public QObject {
    Q_OBJECT
public:
    PeerInfo pi;
    std::optional<int> lastChosenDisplay;
    std::optional<int> pendingRestoreDisplay;
    /// Records the user's display choice and drops a pending restore of an earlier one.
    void recordDisplayChoice(int display);
    void switchToNewDisplay(int display, const QUuid &sessionId, const QString &peerId, bool updateCursorPos);
};

class ImageModel : public QObject {
    Q_OBJECT
public:
    bool hasImage = false;
    /// Drops the current frame without notifying observers.
    void clearImageSilently() { hasImage = false; }
};

class CursorModel : public QObject {
    Q_OBJECT
};

class CanvasModel : public QObject {
    Q_OBJECT
public:
    double scale = 1.0;
};

} // namespace vm
