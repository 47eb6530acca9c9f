// What the peer reports about itself and its displays.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace vm {

struct Display {
    double x = 0;
    double y = 0;
    int width = 1080;
    int height = 720;
    bool cursorEmbedded = false;
    int originalWidth = -1;
    int originalHeight = -1;
    double scale = 1;

    /// The original size and the scale do not count.
    bool operator==(const Display &o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height && cursorEmbedded == o.cursorEmbedded;
    }
    bool isOriginalResolution() const;
};

struct Resolution {
    int width = 0;
    int height = 0;
    bool operator==(const Resolution &o) const { return width == o.width && height == o.height; }
    QString toString() const { return QStringLiteral("Resolution(%1,%2)").arg(width).arg(height); }
};

struct Features {
    bool privacyMode = false;
};

/// A plain value (copied by the display switch helpers); `FfiModel` notifies for it.
struct PeerInfo {
    QString version;
    QString username;
    QString hostname;
    QString platform;
    bool sasEnabled = false;
    bool isSupportMultiUiSession = false;
    int currentDisplay = 0;
    int primaryDisplay = -1;
    std::vector<Display> displays;
    Features features;
    std::vector<Resolution> resolutions;
    Json platformAdditions = Json::object();
    int displaysCount = 0;
    int displayCount = 0; // the same count, under the name the shell's display helpers read
    bool isSet = false;

    void setDisplays(std::vector<Display> list)
    {
        displays = std::move(list);
        displaysCount = displayCount = int(displays.size());
    }

    bool isWayland() const;
    bool isHeadless() const;
    bool isInstalled() const;
    bool isTessalineIdd() const;
    bool isVelmoranIdd() const;
    int tessalineVirtualDisplayCount() const;
    std::vector<int> VelmoranVirtualDisplays() const;
    bool cursorEmbedded() const;
    std::optional<Display> tryGetDisplay() const;
    std::vector<Display> getCurDisplays() const;
    std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
    std::optional<QRectF> getDisplayRect(int display) const;
    double scaleOfDisplay(int display) const;
};

/// The union rectangle of displays; with scaling each size is divided by its scale (at least 1).
std::optional<QRectF> displaysRectOf(const std::vector<Display> &displays, bool scaled);

} // namespace vm
